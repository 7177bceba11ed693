/**
 * The factory-restore section of the devices page (embedded mode): the restore catalogue,
 * the serial or SSH connection form, the start of a restore and its 1 s status poll. A
 * restore still running when the user comes back to the page is shown and polled again.
 */
import { restoreApi } from '../../core/api/restore.js';
import { byId } from '../../core/dom.js';
import { i18n, t } from '../../core/i18n.js';
import { router } from '../../core/router.js';
import { Toast } from '../../core/toast.js';
import { restoreState as state } from './restore-state.js';
import {
  deviceOptionsMarkup,
  logEntriesMarkup,
  portOptionsMarkup,
  restoringButtonContent,
  startButtonContent,
} from './restore-view.js';

const ROUTE = 'devices';
const POLL_MS = 1000;
const SERIAL_DEVICE = 'quellon_wardlet';
const SSH_DEVICE = 'oculet';

const isRunning = () => state.operation?.status === 'running';

/** Whether "Restore to Factory" may be pressed, by the chosen device type and its form. */
export function canStartRestore({ deviceId, port, host, password, running }) {
  if (running) return false;
  if (deviceId === SERIAL_DEVICE) return Boolean(port);
  if (deviceId === SSH_DEVICE) return Boolean(host?.trim()) && Boolean(password);
  return false;
}

/** The connection sent with the start: the port, or the SSH login (user `root` when empty). */
export function restoreConnection(deviceId, { port, host, username, password }) {
  if (deviceId === SERIAL_DEVICE) return { port };
  return { host: host.trim(), username: username.trim() || 'root', password };
}

function formValues() {
  return {
    port: byId('restore-port-select')?.value ?? '',
    host: byId('restore-host')?.value ?? '',
    username: byId('restore-username')?.value ?? '',
    password: byId('restore-password')?.value ?? '',
  };
}

function updateStartButton() {
  const button = byId('restore-start-btn');
  if (!button) return;
  button.disabled = !canStartRestore({ deviceId: state.selectedDevice, ...formValues(), running: isRunning() });
}

function showForms() {
  byId('restore-wardlet-config')?.classList.toggle('hidden', state.selectedDevice !== SERIAL_DEVICE);
  byId('restore-oculet-config')?.classList.toggle('hidden', state.selectedDevice !== SSH_DEVICE);
}

function drawDeviceOptions() {
  const options = byId('restore-device-options');
  if (options) options.innerHTML = deviceOptionsMarkup(state.devices, state.selectedDevice);
}

export async function loadRestoreCatalogue() {
  try {
    state.devices = await restoreApi.getDevices(i18n.locale);
  } catch (err) {
    console.error('[Restore] Loading the restore catalogue failed:', err);
    return;
  }
  if (router.currentRoute !== ROUTE) return;
  drawDeviceOptions();
}

async function loadPorts() {
  const select = byId('restore-port-select');
  if (!select) return;
  select.innerHTML = `<option value="">-- ${t('common.loading')} --</option>`;
  try {
    state.ports = await restoreApi.getPorts();
  } catch (err) {
    console.error('[Restore] Listing the serial ports failed:', err);
    select.innerHTML = '<option value="">-- Error --</option>';
    updateStartButton();
    return;
  }
  const himax = state.ports.find((port) => port.is_himax);
  select.innerHTML = portOptionsMarkup(state.ports, himax?.device ?? '');
  updateStartButton();
}

function selectDevice(id) {
  state.selectedDevice = id;
  drawDeviceOptions();
  showForms();
  if (id === SERIAL_DEVICE) loadPorts();
  updateStartButton();
}

function setButtonRunning(running) {
  const button = byId('restore-start-btn');
  if (!button) return;
  button.innerHTML = running ? restoringButtonContent() : startButtonContent();
  if (running) button.disabled = true;
  else updateStartButton();
}

function showProgressAreas() {
  byId('restore-progress')?.classList.remove('hidden');
  byId('restore-logs-section')?.classList.remove('hidden');
}

function drawStatus(status) {
  const progress = Number(status.progress) || 0;
  const bar = byId('restore-progress-bar');
  if (bar) bar.style.width = `${progress}%`;
  const percent = byId('restore-progress-percent');
  if (percent) percent.textContent = `${progress}%`;
  const message = byId('restore-progress-message');
  if (message) message.textContent = status.message || status.current_step || '';
  const logs = Array.isArray(status.logs) ? status.logs : [];
  const viewer = byId('restore-logs-viewer');
  if (viewer) {
    viewer.innerHTML = logEntriesMarkup(logs);
    viewer.scrollTop = viewer.scrollHeight;
  }
  const count = byId('restore-logs-count');
  if (count) count.textContent = String(logs.length);
}

function stopPolling() {
  clearInterval(state.pollTimer);
  state.pollTimer = null;
}

async function pollOnce() {
  if (router.currentRoute !== ROUTE) {
    stopPolling();
    return;
  }
  const id = state.operation?.operation_id;
  let status;
  try {
    status = await restoreApi.getStatus(id);
  } catch (err) {
    console.error('[Restore] Reading the restore status failed:', err);
    return;
  }
  // A newer restore, or the user left, while the answer was on its way.
  if (state.operation?.operation_id !== id || router.currentRoute !== ROUTE) return;
  drawStatus(status);
  if (status.status !== 'completed' && status.status !== 'failed') return;
  stopPolling();
  state.operation = { operation_id: id, ...status };
  setButtonRunning(false);
  if (status.status === 'completed') Toast.success(t('devices.restore.success'));
  else Toast.error(status.error || t('devices.restore.failed'));
}

function startPolling() {
  stopPolling();
  state.pollTimer = setInterval(pollOnce, POLL_MS);
}

async function startRestore() {
  const deviceId = state.selectedDevice;
  const values = formValues();
  if (!canStartRestore({ deviceId, ...values, running: isRunning() })) return;
  setButtonRunning(true);
  showProgressAreas();
  drawStatus({ progress: 0, message: '', logs: [] });
  let answer;
  try {
    answer = await restoreApi.start(deviceId, restoreConnection(deviceId, values));
  } catch (err) {
    Toast.error(err?.message || t('devices.restore.failed'));
    state.operation = null;
    setButtonRunning(false);
    return;
  }
  if (!answer?.success || !answer.operation_id) {
    // Treated like a failed call: nothing runs that could be followed.
    Toast.error(t('devices.restore.failed'));
    state.operation = null;
    setButtonRunning(false);
    return;
  }
  state.operation = { operation_id: answer.operation_id, status: 'running' };
  startPolling();
}

function toggleLogs() {
  byId('restore-logs-panel')?.classList.toggle('expanded');
  byId('restore-logs-chevron')?.classList.toggle('expanded');
}

function onOptionClick(event) {
  const option = event.target instanceof Element ? event.target.closest('.restore-device-option') : null;
  if (option && option.dataset.deviceId !== state.selectedDevice) selectDevice(option.dataset.deviceId);
}

/** Wires the freshly drawn section and redraws it from the state that outlived the last drawing. */
export function initRestoreSection() {
  byId('restore-device-options')?.addEventListener('click', onOptionClick);
  byId('restore-port-select')?.addEventListener('change', updateStartButton);
  byId('restore-refresh-ports')?.addEventListener('click', loadPorts);
  byId('restore-host')?.addEventListener('input', updateStartButton);
  byId('restore-password')?.addEventListener('input', updateStartButton);
  byId('restore-oculet-config')?.addEventListener('submit', (event) => event.preventDefault());
  byId('restore-start-btn')?.addEventListener('click', startRestore);
  byId('restore-logs-toggle')?.addEventListener('click', toggleLogs);
  drawDeviceOptions();
  showForms();
  if (state.selectedDevice === SERIAL_DEVICE) loadPorts();
  if (state.operation) {
    showProgressAreas();
    if (state.operation.logs) drawStatus(state.operation);
  }
  if (isRunning()) {
    // Back on the page while a restore runs: follow it again.
    setButtonRunning(true);
    startPolling();
    pollOnce();
  }
  updateStartButton();
  loadRestoreCatalogue();
}
