/**
 * The `serial-camera` tool: a device's camera delivered over a serial port, shown by
 * `SerialCameraView`, with an optional `FaceDatabasePanel` on the device's database port.
 * Ports come from the steps that chose them.
 */
import { serialCameraApi } from '../../../core/api/serial-camera.js';
import { escapeHtml } from '../../../core/escape.js';
import { t } from '../../../core/i18n.js';
import { Toast } from '../../../core/toast.js';
import { attr, byId } from '../../../core/dom.js';
import { stepRenderers } from '../registry.js';
import { findStep, page } from '../state.js';
import { FaceDatabasePanel } from './face-database-panel.js';
import { SerialCameraView } from './serial-camera-view.js';

const DEFAULT_CAMERA_BAUD = 921600;
const DEFAULT_DATABASE_BAUD = 115200;

const cameraConfig = (step) => step?.serial_camera ?? {};
const databasePanel = (step) => (cameraConfig(step).panels ?? []).find((panel) => panel?.type === 'face_database');
const portOf = (stepId) => (stepId ? page.stepStates.get(stepId)?.port || '' : '');
const record = (stepId) => page.toolSessions.serialCameras.get(stepId);

function setButton(button, text, { primary, disabled = false }) {
  if (!button) return;
  button.textContent = text;
  button.disabled = disabled;
  button.classList.toggle('btn-primary', primary);
  button.classList.toggle('btn-secondary', !primary);
}

/** The port status area's markup: what is missing, else "Ports ready". */
export function portStatus(step) {
  const config = cameraConfig(step);
  const warnings = [];
  const cameraSource = config.camera_port?.port_from_device;
  if (!portOf(cameraSource)) warnings.push(t('serialCamera.cameraPortMissing', { step: cameraSource ?? '?' }));
  for (const panel of config.panels ?? []) {
    const source = panel?.database_port?.port_from_device;
    if (source && !portOf(source)) warnings.push(t('serialCamera.crudPortMissing', { step: source }));
  }
  if (warnings.length === 0) return `<p class="serial-camera-ports ok">${escapeHtml(t('serialCamera.portsReady'))}</p>`;
  return warnings.map((text) => `<p class="serial-camera-ports warning">${escapeHtml(text)}</p>`).join('');
}

/** Redraws the port status of every shown serial camera step (after a step's state changed). */
export function refreshSerialCameraPorts() {
  for (const area of document.querySelectorAll('[id^="port-status-"]')) {
    const step = findStep(area.id.slice('port-status-'.length));
    if (step?.type === 'serial_camera') area.innerHTML = portStatus(step);
  }
}

async function cameraConnect(stepId) {
  const step = findStep(stepId);
  const camera = record(stepId);
  if (!step || !camera) return;
  const config = cameraConfig(step);
  const source = config.camera_port?.port_from_device;
  const cameraPort = portOf(source);
  if (!cameraPort) {
    Toast.error(t('serialCamera.portMissing', { step: source ?? '?' }));
    return;
  }
  const panelConfig = databasePanel(step);
  const databasePort = portOf(panelConfig?.database_port?.port_from_device);
  if (camera.dbSessionId) {
    serialCameraApi.deleteSession(camera.dbSessionId).catch(() => {});
    camera.dbSessionId = null;
  }
  const button = camera.canvas.connectButton;
  setButton(button, t('serialCamera.connecting'), { primary: false, disabled: true });
  try {
    const answer = await serialCameraApi.createSession(
      cameraPort,
      config.camera_port?.baudrate ?? DEFAULT_CAMERA_BAUD,
      databasePort || null,
      panelConfig?.database_port?.baudrate ?? DEFAULT_DATABASE_BAUD,
    );
    camera.sessionId = answer.session_id;
    camera.canvas.connect(camera.sessionId);
    if (camera.panel) {
      camera.panel.setSessionId(databasePort ? camera.sessionId : null);
      camera.panel.setCameraAvailable(true);
      setButton(camera.panel.connectButton, t('faceDatabase.connect'), { primary: true });
    }
    setButton(button, t('serialCamera.disconnect'), { primary: false });
  } catch (error) {
    setButton(button, t('serialCamera.connect'), { primary: true });
    Toast.error(`Connection failed: ${error.message}`);
  }
}

function cameraDisconnect(stepId) {
  const camera = record(stepId);
  if (!camera) return;
  if (camera.sessionId) serialCameraApi.deleteSession(camera.sessionId).catch(() => {});
  camera.sessionId = null;
  camera.canvas.disconnect();
  camera.panel?.setSessionId(null);
  camera.panel?.setCameraAvailable(false);
  setButton(camera.canvas.connectButton, t('serialCamera.connect'), { primary: true });
}

function cameraToggle(stepId) {
  if (record(stepId)?.sessionId) cameraDisconnect(stepId);
  else cameraConnect(stepId);
}

async function databaseConnect(stepId) {
  const step = findStep(stepId);
  const camera = record(stepId);
  const panelConfig = databasePanel(step);
  const source = panelConfig?.database_port?.port_from_device;
  const port = portOf(source);
  if (!camera?.panel) return;
  if (!port) {
    Toast.error(t('serialCamera.crudPortMissing', { step: source ?? '?' }));
    return;
  }
  const button = camera.panel.connectButton;
  setButton(button, t('faceDatabase.connecting'), { primary: false, disabled: true });
  try {
    const answer = await serialCameraApi.createSession(
      null,
      undefined,
      port,
      panelConfig.database_port?.baudrate ?? DEFAULT_DATABASE_BAUD,
    );
    camera.dbSessionId = answer.session_id;
    camera.panel.setSessionId(camera.dbSessionId);
    camera.panel.setCameraAvailable(false);
    setButton(button, t('faceDatabase.disconnect'), { primary: false });
  } catch (error) {
    setButton(button, t('faceDatabase.connect'), { primary: true });
    Toast.error(`Database connection failed: ${error.message}`);
  }
}

function databaseDisconnect(stepId) {
  const camera = record(stepId);
  if (!camera) return;
  if (camera.dbSessionId) serialCameraApi.deleteSession(camera.dbSessionId).catch(() => {});
  camera.dbSessionId = null;
  camera.panel?.setSessionId(null);
  camera.panel?.setCameraAvailable(false);
  setButton(camera.panel?.connectButton, t('faceDatabase.connect'), { primary: true });
}

function databaseToggle(stepId) {
  const camera = record(stepId);
  if (!camera || camera.sessionId) return;
  if (camera.dbSessionId) databaseDisconnect(stepId);
  else databaseConnect(stepId);
}

export const serialCameraRenderer = {
  render(step, state, descriptionHtml) {
    const id = attr(step.id);
    const description = descriptionHtml
      ? `<div class="deploy-pre-instructions markdown-content">${descriptionHtml}</div>`
      : '';
    const panel = databasePanel(step) ? `<div id="serial-camera-panel-${id}" class="serial-camera-panel"></div>` : '';
    return `${description}
      <div id="port-status-${id}" class="serial-camera-port-status">${portStatus(step)}</div>
      <div class="serial-camera-layout">
        <div id="serial-camera-container-${id}" class="serial-camera-container"></div>
        ${panel}
      </div>`;
  },

  init(stepId) {
    const step = findStep(stepId);
    const container = byId(`serial-camera-container-${stepId}`);
    if (step?.type !== 'serial_camera' || !container) return;
    record(stepId)?.canvas?.destroy?.();
    record(stepId)?.panel?.destroy?.();
    const display = cameraConfig(step).display ?? {};
    const canvas = new SerialCameraView(container, {
      aspectRatio: display.aspect_ratio ?? '4:3',
      showLandmarks: display.show_landmarks !== false,
      showStats: display.show_stats !== false,
    });
    const panelContainer = byId(`serial-camera-panel-${stepId}`);
    const panel = databasePanel(step) && panelContainer ? new FaceDatabasePanel(panelContainer) : null;
    if (panel) {
      canvas.onFrame((frame) => panel.onFrameUpdate(frame));
      panel.connectButton.onclick = () => databaseToggle(stepId);
    }
    page.toolSessions.serialCameras.set(stepId, { canvas, panel, sessionId: null, dbSessionId: null });
    canvas.connectButton.onclick = () => cameraToggle(stepId);
  },

  deploy(stepId) {
    cameraToggle(stepId);
  },
};

if (!stepRenderers.get('serial-camera')) stepRenderers.register('serial-camera', serialCameraRenderer);
