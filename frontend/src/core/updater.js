/**
 * The application update flow in host mode: the silent start-up check and its banner, the
 * update dialog with release notes and download progress, and the restart. The host's
 * updater finds, verifies and installs releases; this module asks it and tells the user.
 */
import DOMPurify from 'dompurify';
import { marked } from 'marked';
import { escapeHtml } from './escape.js';
import { hostBridge, invokeHost, isHostMode } from './host.js';
import { t } from './i18n.js';
import { svgIcon } from './icons.js';
import { Toast } from './toast.js';

const AUTO_UPDATE_KEY = 'autoUpdateEnabled';
// Set before the service restarts after a failed download: the restart reloads the page,
// which then offers the update again with Retry.
const RETRY_KEY = 'updater.retryAfterReload';

/** @returns {boolean} whether a failed download waits to be offered again after a reload */
export const isRetryPending = () => globalThis.sessionStorage?.getItem(RETRY_KEY) === '1';
const BANNER_DISMISS_MS = 15000;
const BANNER_ANIMATION_MS = 300;
const DIALOG_ANIMATION_MS = 200;

const ICONS = {
  download: svgIcon('<path d="M21 15v4a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2v-4"/><path d="m7 10 5 5 5-5M12 15V3"/>', 16),
  restart: svgIcon('<path d="M21 12a9 9 0 1 1-3-6.7L21 8"/><path d="M21 3v5h-5"/>', 16),
  close: svgIcon('<path d="M18 6 6 18M6 6l12 12"/>', 16),
};

/** @returns {boolean} whether silent checks run at start-up (on unless turned off) */
export function isAutoUpdateEnabled() {
  const cookie = document.cookie
    .split(';')
    .map((part) => part.trim().split('='))
    .find(([name, value]) => name === AUTO_UPDATE_KEY && (value === 'true' || value === 'false'));
  const value = cookie ? cookie[1] : globalThis.localStorage?.getItem(AUTO_UPDATE_KEY);
  return value !== 'false';
}

/** Stores the automatic-check flag in a cookie and in localStorage. */
export function setAutoUpdateEnabled(enabled) {
  const value = enabled ? 'true' : 'false';
  document.cookie = `${AUTO_UPDATE_KEY}=${value};path=/;max-age=31536000;SameSite=Lax`;
  globalThis.localStorage?.setItem(AUTO_UPDATE_KEY, value);
}

const TRAILER = /^(co-authored-by:|signed-off-by:)/i;

/**
 * Release notes (Markdown from the network) to sanitised markup: commit trailers go, the
 * rest is rendered as GitHub-flavoured Markdown and stripped of anything active, since this
 * page can call the host.
 * @returns {string}
 */
export function formatReleaseNotes(text) {
  const kept = String(text ?? '')
    .split('\n')
    .filter((line) => !TRAILER.test(line.trim()))
    .join('\n')
    .trim();
  return DOMPurify.sanitize(marked.parse(kept, { gfm: true, breaks: false }));
}

/** The message of a failure, whatever the host rejected with. */
function messageOf(error) {
  if (error?.message) return error.message;
  if (typeof error === 'string') return error;
  try {
    return JSON.stringify(error);
  } catch {
    return String(error);
  }
}

export class UpdaterUi {
  /** @param {{bridge?: () => object|null, hostMode?: boolean}} [options] for tests */
  constructor({ bridge = hostBridge, hostMode = isHostMode } = {}) {
    this.bridge = bridge;
    this.hostMode = hostMode;
    this.updateInfo = null;
    this.isChecking = false;
    this.isDownloading = false;
    this.downloadProgress = 0;
    this.modalElement = null;
  }

  /**
   * @param {boolean} [silent]
   * @returns {Promise<object|null|{error: string}>} the update found, none, or the failure
   */
  async checkForUpdates(silent = true) {
    if (!this.hostMode) {
      console.log('[Updater] Not running in the desktop app; no application updates');
      return null;
    }
    if (this.isChecking) {
      console.log('[Updater] Update check already in progress');
      return null;
    }
    this.isChecking = true;
    console.log('[Updater] Checking for updates...');
    try {
      const update = await this.#check();
      if (!update) {
        console.log('[Updater] No updates available');
        if (!silent) Toast.info(t('updater.noUpdates'));
        return null;
      }
      console.log('[Updater] Update available:', update.version);
      this.updateInfo = update;
      if (silent) this.showUpdateNotification();
      else this.showUpdateDialog();
      return update;
    } catch (error) {
      console.error('[Updater] Update check failed:', error);
      if (!silent) Toast.error(t('updater.checkFailed'));
      return { error: messageOf(error) };
    } finally {
      this.isChecking = false;
    }
  }

  /** The host's answer as a descriptor with its download-and-install operation. */
  async #check() {
    const updater = this.bridge()?.updater;
    const found = await updater.check();
    if (!found) return null;
    return { ...found, downloadAndInstall: (onEvent) => updater.downloadAndInstall(onEvent) };
  }

  showUpdateNotification() {
    if (!this.updateInfo) return;
    document.querySelector('.update-notification')?.remove();
    const banner = document.createElement('div');
    banner.className = 'update-notification';
    banner.setAttribute('role', 'status');
    banner.innerHTML = `
      <span class="update-notification-icon">${ICONS.download}</span>
      <span class="update-notification-text">${escapeHtml(t('updater.updateAvailable', { version: this.updateInfo.version }))}</span>
      <button type="button" id="update-view-btn" class="update-notification-view">${escapeHtml(t('updater.viewUpdate'))}</button>
      <button type="button" id="update-dismiss-btn" class="update-notification-close" aria-label="${escapeHtml(t('common.close'))}">${ICONS.close}</button>`;
    const dismiss = () => {
      banner.classList.add('dismissed');
      setTimeout(() => banner.remove(), BANNER_ANIMATION_MS);
    };
    let held = false;
    banner.addEventListener('mouseenter', () => {
      held = true;
    });
    banner.querySelector('#update-view-btn').addEventListener('click', () => {
      banner.remove();
      this.showUpdateDialog();
    });
    banner.querySelector('#update-dismiss-btn').addEventListener('click', dismiss);
    setTimeout(() => {
      if (!held && banner.isConnected) dismiss();
    }, BANNER_DISMISS_MS);
    document.body.appendChild(banner);
  }

  showUpdateDialog() {
    if (!this.updateInfo) return;
    this.modalElement?.remove();
    const { version, body } = this.updateInfo;
    const notes = body
      ? `<div class="update-notes-section">
          <h4 class="update-notes-title">${escapeHtml(t('updater.releaseNotes'))}</h4>
          <div class="update-notes">${formatReleaseNotes(body)}</div>
        </div>`
      : '';
    const overlay = document.createElement('div');
    overlay.className = 'dialog-overlay update-modal';
    overlay.innerHTML = `
      <div class="dialog update-dialog" role="dialog" aria-modal="true" aria-labelledby="update-dialog-title">
        <div class="dialog-header flex items-center justify-between">
          <h3 id="update-dialog-title" class="dialog-title">${escapeHtml(t('updater.title'))}</h3>
          <button type="button" id="update-modal-close" class="dialog-close" aria-label="${escapeHtml(t('common.close'))}">${ICONS.close}</button>
        </div>
        <div class="dialog-body">
          <div class="update-version-row">
            <span>${escapeHtml(t('updater.newVersion'))}</span>
            <strong class="update-version">${escapeHtml(version)}</strong>
          </div>
          ${notes}
          <div id="update-progress-container" class="update-progress hidden">
            <div class="update-progress-bar"><div id="update-progress-fill" class="update-progress-fill" style="width: 0%"></div></div>
            <span id="update-progress-text" class="update-progress-text">0%</span>
          </div>
        </div>
        <div class="dialog-footer flex justify-end gap-2">
          <button type="button" id="update-later-btn" class="btn btn-secondary">${escapeHtml(t('updater.later'))}</button>
          <button type="button" id="update-download-btn" class="btn btn-primary">${ICONS.download}<span>${escapeHtml(t('updater.downloadInstall'))}</span></button>
        </div>
      </div>`;
    overlay.addEventListener('click', (event) => {
      if (event.target === overlay) this.closeDialog();
    });
    overlay.querySelector('#update-later-btn').addEventListener('click', () => this.closeDialog());
    overlay.querySelector('#update-modal-close').addEventListener('click', () => this.closeDialog());
    this.#setDownloadAction(overlay, () => this.downloadAndInstall());
    this.modalElement = overlay;
    document.body.appendChild(overlay);
  }

  closeDialog() {
    const overlay = this.modalElement;
    if (!overlay) return;
    this.modalElement = null;
    overlay.classList.add('closing');
    setTimeout(() => overlay.remove(), DIALOG_ANIMATION_MS);
  }

  #element(id) {
    return this.modalElement?.querySelector(`#${id}`) ?? null;
  }

  #setDownloadAction(root, action) {
    const button = root.querySelector('#update-download-btn');
    button.onclick = action;
  }

  #showDownloadButton(icon, labelKey, action) {
    const button = this.#element('update-download-btn');
    if (!button) return;
    button.disabled = false;
    button.innerHTML = `${icon}<span>${escapeHtml(t(labelKey))}</span>`;
    button.onclick = action;
  }

  #showProgress(percent) {
    this.downloadProgress = percent;
    const fill = this.#element('update-progress-fill');
    if (fill) fill.style.width = `${percent}%`;
    const text = this.#element('update-progress-text');
    if (text) text.textContent = `${percent}%`;
  }

  async downloadAndInstall() {
    if (!this.updateInfo || this.isDownloading) return;
    this.isDownloading = true;
    const download = this.#element('update-download-btn');
    if (download) {
      download.disabled = true;
      download.innerHTML = `<span class="spinner update-spinner" aria-hidden="true"></span><span>${escapeHtml(t('updater.downloading'))}</span>`;
    }
    const later = this.#element('update-later-btn');
    if (later) later.disabled = true;
    this.#element('update-progress-container')?.classList.remove('hidden');
    this.#showProgress(0);

    try {
      await invokeHost('stop_sidecar_for_update');
    } catch (error) {
      console.warn('[Updater] Failed to stop sidecar (non-fatal):', error);
    }
    let total = 0;
    let received = 0;
    try {
      await this.updateInfo.downloadAndInstall((event) => {
        if (event.event === 'Started') total = event.data?.contentLength ?? 0;
        else if (event.event === 'Progress') {
          received += event.data?.chunkLength ?? 0;
          if (total > 0) this.#showProgress(Math.round((received / total) * 100));
        } else if (event.event === 'Finished') this.#showProgress(100);
      });
      this.#showDownloadButton(ICONS.restart, 'updater.restartNow', () => invokeHost('restart_app'));
      Toast.success(t('updater.downloadComplete'));
    } catch (error) {
      await this.#recoverFromFailure(error);
    } finally {
      this.isDownloading = false;
    }
  }

  async #recoverFromFailure(error) {
    console.error('[Updater] Download failed:', error);
    Toast.error(`${t('updater.downloadFailed')}: ${messageOf(error)}`);
    globalThis.sessionStorage?.setItem(RETRY_KEY, '1');
    try {
      await invokeHost('restart_sidecar');
    } catch (restartError) {
      console.error('[Updater] Failed to restart sidecar:', restartError);
    }
    try {
      const update = await this.#check();
      if (update) this.updateInfo = update;
    } catch (checkError) {
      console.error('[Updater] Re-check failed:', checkError);
    }
    // Still here: the restart did not reload the page.
    globalThis.sessionStorage?.removeItem(RETRY_KEY);
    this.#offerRetry();
  }

  #offerRetry() {
    this.#showDownloadButton(ICONS.download, 'updater.retry', () => this.downloadAndInstall());
    const later = this.#element('update-later-btn');
    if (later) later.disabled = false;
  }

  /**
   * After a failed download the service restart reloads the page: the update is looked up
   * again and offered with Retry.
   */
  async resumeAfterReload() {
    if (!this.hostMode || !isRetryPending()) return;
    globalThis.sessionStorage.removeItem(RETRY_KEY);
    try {
      this.updateInfo = await this.#check();
    } catch (error) {
      console.error('[Updater] Re-check failed:', error);
      return;
    }
    if (!this.updateInfo) return;
    this.showUpdateDialog();
    this.#offerRetry();
  }
}

/** The one instance of the page. */
export const updaterUi = new UpdaterUi();
