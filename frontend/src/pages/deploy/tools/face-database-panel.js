/**
 * `FaceDatabasePanel`: the faces enrolled on a serial camera device, with rename, delete and
 * enrolment (progress read from the camera's frames, the result from the status call).
 */
import { serialCameraApi } from '../../../core/api/serial-camera.js';
import { confirmDialog, promptDialog } from '../../../core/dialogs.js';
import { escapeHtml } from '../../../core/escape.js';
import { t } from '../../../core/i18n.js';
import { Toast } from '../../../core/toast.js';

const DEFAULT_MAX = 20;
const ENROLL_DURATION = 3;
// How long after an accepted start frames may still show no enrolment.
const ENROLLMENT_REPORT_GRACE_MS = 1000;
const ENROLL_MIN_SAMPLES = 3;

export class FaceDatabasePanel {
  constructor(container) {
    this.container = container;
    this.sessionId = null;
    this.cameraAvailable = false;
    this.faces = [];
    this.max = DEFAULT_MAX;
    this.enrolling = null; // the name being enrolled
    container.innerHTML = `
      <div class="face-db-panel">
        <div class="face-db-head">
          <h4 class="face-db-title">${escapeHtml(t('faceDatabase.title'))}</h4>
          <div class="face-db-buttons">
            <button type="button" id="fdb-connect-btn" class="btn btn-primary btn-sm" hidden>${escapeHtml(t('faceDatabase.connect'))}</button>
            <button type="button" id="fdb-refresh-btn" class="btn-icon" title="${escapeHtml(t('faceDatabase.refresh'))}" aria-label="${escapeHtml(t('faceDatabase.refresh'))}">↻</button>
            <button type="button" id="fdb-register-btn" class="btn btn-secondary btn-sm" disabled title="${escapeHtml(t('faceDatabase.cameraRequired'))}">+ ${escapeHtml(t('faceDatabase.register'))}</button>
          </div>
        </div>
        <div id="fdb-table-container"></div>
        <div id="fdb-count" class="face-db-count"></div>
        <div id="fdb-enrollment-panel" class="face-db-enrollment" hidden>
          <label for="fdb-name-input">${escapeHtml(t('faceDatabase.name'))}</label>
          <input type="text" id="fdb-name-input" class="deploy-input" maxlength="32" placeholder="${escapeHtml(t('faceDatabase.namePlaceholder'))}">
          <button type="button" id="fdb-start-capture-btn" class="btn btn-primary btn-sm">${escapeHtml(t('faceDatabase.startCapture'))}</button>
          <button type="button" id="fdb-cancel-btn" class="btn btn-secondary btn-sm">${escapeHtml(t('common.cancel'))}</button>
          <div id="fdb-enrollment-progress" hidden>
            <div class="face-db-progress"><div id="fdb-progress-bar" class="face-db-progress-bar" style="width:0%"></div></div>
            <div id="fdb-enrollment-status" class="face-db-status"></div>
          </div>
        </div>
      </div>`;
    this.part = (id) => container.querySelector(`#${id}`);
    this.part('fdb-refresh-btn').onclick = () => this.refresh();
    this.part('fdb-register-btn').onclick = () => this.openEnrollment();
    this.part('fdb-start-capture-btn').onclick = () => this.startCapture();
    this.part('fdb-cancel-btn').onclick = () => this.cancel();
    this.part('fdb-table-container').onclick = (event) => this.tableClick(event);
    this.drawTable();
  }

  get connectButton() {
    return this.part('fdb-connect-btn');
  }

  setSessionId(id) {
    this.sessionId = id || null;
    this.connectButton.hidden = Boolean(this.sessionId);
    if (this.sessionId) this.refresh();
  }

  setCameraAvailable(available) {
    this.cameraAvailable = Boolean(available);
    const register = this.part('fdb-register-btn');
    register.disabled = !this.cameraAvailable;
    if (this.cameraAvailable) register.removeAttribute('title');
    else register.title = t('faceDatabase.cameraRequired');
  }

  async refresh() {
    if (!this.sessionId) return;
    try {
      const answer = await serialCameraApi.listFaces(this.sessionId);
      if (answer?.ok === false) return;
      this.faces = Array.isArray(answer?.faces) ? answer.faces : [];
      this.max = Number.isInteger(answer?.max) ? answer.max : DEFAULT_MAX;
      this.drawTable();
    } catch (error) {
      console.error('[FaceDatabase] List failed:', error);
    }
  }

  drawTable() {
    const table = this.part('fdb-table-container');
    if (this.faces.length === 0) {
      table.innerHTML = `<p class="face-db-empty">${escapeHtml(t('faceDatabase.empty'))}</p>`;
    } else {
      const rows = this.faces
        .map(
          (face) => `
          <tr data-name="${escapeHtml(face.name)}">
            <td>${escapeHtml(String(face.index))}</td>
            <td>${escapeHtml(face.name)}</td>
            <td>
              <button type="button" class="btn btn-secondary btn-sm" data-face-action="rename">${escapeHtml(t('faceDatabase.rename'))}</button>
              <button type="button" class="btn btn-secondary btn-sm" data-face-action="delete">${escapeHtml(t('faceDatabase.delete'))}</button>
            </td>
          </tr>`,
        )
        .join('');
      table.innerHTML = `<table class="face-db-table"><thead><tr><th>#</th><th>${escapeHtml(t('faceDatabase.nameColumn'))}</th><th>${escapeHtml(t('faceDatabase.actionsColumn'))}</th></tr></thead><tbody>${rows}</tbody></table>`;
    }
    this.part('fdb-count').textContent = t('faceDatabase.enrolled', { count: this.faces.length, max: this.max });
  }

  async tableClick(event) {
    const button = event.target.closest('[data-face-action]');
    const name = button?.closest('tr')?.dataset.name;
    if (!button || name === undefined || !this.sessionId) return;
    try {
      if (button.dataset.faceAction === 'rename') {
        const answer = await promptDialog(t('faceDatabase.renamePrompt', { name }), '');
        const newName = answer?.trim();
        if (!newName || newName === name) return;
        await serialCameraApi.renameFace(this.sessionId, name, newName);
      } else {
        if (!(await confirmDialog(t('faceDatabase.deleteConfirm', { name })))) return;
        await serialCameraApi.deleteFace(this.sessionId, name);
      }
      await this.refresh();
    } catch (error) {
      console.error('[FaceDatabase] Change failed:', error);
    }
  }

  openEnrollment() {
    this.part('fdb-enrollment-panel').hidden = false;
    this.part('fdb-enrollment-progress').hidden = true;
    const input = this.part('fdb-name-input');
    input.value = '';
    input.focus();
  }

  resetCapture() {
    const start = this.part('fdb-start-capture-btn');
    start.disabled = false;
    start.textContent = t('faceDatabase.startCapture');
    this.part('fdb-progress-bar').style.width = '0%';
  }

  async startCapture() {
    const input = this.part('fdb-name-input');
    const name = input.value.trim();
    if (!name) {
      input.focus();
      return;
    }
    if (!this.sessionId) return;
    this.enrolling = name;
    // Frames keep coming while the start request is on its way; until the device has begun
    // (or a moment after the start was accepted), a frame without an enrolment is older news.
    this.enrollmentSeen = false;
    this.enrollmentAcceptedAt = null;
    this.part('fdb-enrollment-progress').hidden = false;
    const start = this.part('fdb-start-capture-btn');
    start.disabled = true;
    start.textContent = t('faceDatabase.capturing');
    try {
      await serialCameraApi.startEnrollment(this.sessionId, name, ENROLL_DURATION, ENROLL_MIN_SAMPLES);
      if (this.enrolling === name) this.enrollmentAcceptedAt = Date.now();
    } catch (error) {
      console.error('[FaceDatabase] Enrolment failed to start:', error);
      this.enrolling = null;
      this.resetCapture();
      Toast.error(`${t('faceDatabase.enrollFailed')}: ${error.message}`);
    }
  }

  onFrameUpdate(frame) {
    if (!this.enrolling) return;
    const enrollment = frame?.enrollment;
    if (enrollment?.active) this.enrollmentSeen = true;
    else if (!this.enrollmentSeen && !this.enrollmentOverdue()) return;
    if (enrollment?.active) {
      if (enrollment.min_samples > 0) {
        const width = Math.min(100, (enrollment.samples / enrollment.min_samples) * 100);
        this.part('fdb-progress-bar').style.width = `${width}%`;
      }
      this.part('fdb-enrollment-status').textContent = t('faceDatabase.capturingStatus', {
        samples: enrollment.samples,
        minSamples: enrollment.min_samples,
        seconds: enrollment.remaining_seconds,
      });
      return;
    }
    this.finishEnrollment();
  }

  /** Whether the device had time to report an accepted enrolment that frames never showed. */
  enrollmentOverdue() {
    return this.enrollmentAcceptedAt !== null && Date.now() - this.enrollmentAcceptedAt > ENROLLMENT_REPORT_GRACE_MS;
  }

  async finishEnrollment() {
    const name = this.enrolling;
    this.enrolling = null;
    this.resetCapture();
    this.part('fdb-enrollment-panel').hidden = true;
    try {
      const status = await serialCameraApi.enrollmentStatus(this.sessionId);
      if (status?.stored) Toast.success(t('faceDatabase.enrollSuccess', { name: status.name || name }));
      else if (status?.error) Toast.error(status.error);
    } catch (error) {
      console.error('[FaceDatabase] Enrolment status failed:', error);
    }
    await this.refresh();
  }

  async cancel() {
    if (this.enrolling && this.sessionId) serialCameraApi.cancelEnrollment(this.sessionId).catch(() => {});
    this.enrolling = null;
    this.part('fdb-enrollment-panel').hidden = true;
    this.resetCapture();
  }

  destroy() {
    this.enrolling = null;
    this.container.innerHTML = '';
  }
}
