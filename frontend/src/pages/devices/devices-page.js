/**
 * The devices page (route `devices`): the applications that deployments left on the
 * local Docker engine or on a remote machine over SSH, with their actions, and the
 * switch to the embedded devices' factory restore.
 */
import { markSelectedTab } from '../../components/tabs.js';
import { byId } from '../../core/dom.js';
import { dockerDevicesApi } from '../../core/api/docker-devices.js';
import { escapeHtml } from '../../core/escape.js';
import { onLocaleChange, t } from '../../core/i18n.js';
import { router } from '../../core/router.js';
import { Toast } from '../../core/toast.js';
import { checkForUpdate, runContainerAction } from './app-actions.js';
import { dockerIsStopped, dockerMissingKey } from './app-rules.js';
import { listStates } from './app-card.js';
import { findApp, noTargetState, refreshApps, showListState } from './app-list.js';
import { setBusy } from './busy-button.js';
import { closeConfigureDialog, openConfigureDialog, saveConfiguration } from './configure-dialog.js';
import {
  connectionFrom,
  localTarget,
  rememberConnection,
  rememberedConnection,
  remoteTarget,
} from './docker-target.js';
import { devicesState as state } from './devices-state.js';
import { SECTIONS_BY_MODE, SECTION_IDS, pageMarkup, statusBadge, subtitleKey } from './devices-view.js';
import { scanNetwork } from './mdns-scan.js';
import { closePruneDialog, confirmPrune, openPruneDialog } from './prune-dialog.js';
import { closeRemoveDialog, confirmRemove, openRemoveDialog } from './remove-dialog.js';
import { initRestoreSection, loadRestoreCatalogue } from './restore-section.js';

const ROUTE = 'devices';
const isShown = () => router.currentRoute === ROUTE;

async function checkLocalDocker() {
  const status = byId('local-docker-status');
  if (!status) return;
  status.innerHTML = '<div class="spinner spinner-sm"></div>';
  const checkId = ++state.localCheckId;
  let answer = null;
  let failure = null;
  try {
    answer = await dockerDevicesApi.checkLocal();
  } catch (err) {
    failure = err;
  }
  // The user may have switched mode, left, or started a newer check (a redraw) meanwhile.
  if (!isShown() || state.mode !== 'local' || checkId !== state.localCheckId) return;
  if (answer?.success) {
    state.localDockerMissing = false;
    state.localDockerStopped = false;
    state.target = localTarget();
    const device = answer.device ?? {};
    status.innerHTML = statusBadge('ready', `${device.hostname ?? ''} (Docker ${device.docker_version ?? ''})`);
    refreshApps();
    return;
  }
  // An answer without success is treated like a failed call: Docker cannot be used.
  state.target = null;
  state.localDockerMissing = true;
  state.localDockerStopped = dockerIsStopped(failure);
  // The backend's own wording stays available as the line's tooltip.
  const detail = failure?.message ? ` title="${escapeHtml(failure.message)}"` : '';
  const reason = `<p class="docker-status-detail"${detail}>${escapeHtml(t(dockerMissingKey(state.localDockerStopped)))}</p>`;
  status.innerHTML = statusBadge('failed', t('devices.docker.notAvailable')) + reason;
  showListState(listStates.dockerMissing(state.localDockerStopped));
}

async function connectRemote(event) {
  event.preventDefault();
  const connection = connectionFrom({
    host: byId('docker-host').value,
    username: byId('docker-username').value,
    password: byId('docker-password').value,
  });
  const status = byId('docker-connection-status');
  const restore = setBusy(byId('docker-connect-btn'));
  try {
    const answer = await dockerDevicesApi.connect(connection);
    if (!answer?.success) throw new Error(answer?.message || t('devices.docker.connectionFailed'));
    if (state.mode !== 'remote') return;
    state.target = remoteTarget(connection);
    rememberConnection(connection);
    const device = answer.device ?? {};
    status.innerHTML = statusBadge('ready', `${device.hostname ?? ''} (${device.docker_version ?? ''})`);
    Toast.success(t('devices.docker.connected'));
    refreshApps();
  } catch (err) {
    Toast.error(err?.message || t('common.error'));
    status.innerHTML = statusBadge('failed', t('devices.docker.connectionFailed'));
  } finally {
    restore();
  }
}

function showSections(mode) {
  for (const id of SECTION_IDS) byId(id)?.classList.toggle('hidden', !SECTIONS_BY_MODE[mode].includes(id));
  markSelectedTab(document.querySelector('.device-mode-toggle'), (tab) => tab.dataset.mode === mode);
  const subtitle = byId('devices-subtitle');
  if (subtitle) subtitle.textContent = t(subtitleKey(mode));
}

/** Starts what a mode needs; the previous target (and with it a remote password) is dropped. */
function enterMode(mode) {
  state.target = null;
  state.localDockerMissing = false;
  state.localDockerStopped = false;
  if (mode === 'local') checkLocalDocker();
  else if (mode === 'remote') showListState(noTargetState());
}

function switchMode(mode) {
  if (mode === state.mode || !SECTIONS_BY_MODE[mode]) return;
  state.mode = mode;
  showSections(mode);
  enterMode(mode);
  if (mode === 'embedded') loadRestoreCatalogue();
}

function onCardClick(event) {
  const button = event.target instanceof Element ? event.target.closest('button[data-action]') : null;
  const card = button?.closest('.device-management-card');
  if (!card) return;
  const action = button.dataset.action;
  if (action === 'check-update') checkForUpdate(button);
  else if (action === 'configure') openConfigureDialog(card, findApp(card.dataset.solutionId));
  else if (action === 'remove') openRemoveDialog(card, findApp(card.dataset.solutionId));
  else runContainerAction(card, button, action);
}

/** Closes a dialog on a click on its dark overlay (not on the dialog itself). */
function closeOnOverlay(id, close) {
  byId(id).addEventListener('click', (event) => {
    if (event.target === event.currentTarget) close();
  });
}

function wire() {
  for (const button of document.querySelectorAll('.device-mode-btn')) {
    button.addEventListener('click', () => switchMode(button.dataset.mode));
  }
  byId('docker-connect-form').addEventListener('submit', connectRemote);
  byId('scan-mdns-btn').addEventListener('click', scanNetwork);
  byId('refresh-apps-btn').addEventListener('click', () => refreshApps());
  byId('prune-images-btn').addEventListener('click', openPruneDialog);
  byId('devices-list').addEventListener('click', onCardClick);

  byId('remove-app-cancel').addEventListener('click', closeRemoveDialog);
  byId('remove-app-confirm').addEventListener('click', confirmRemove);
  closeOnOverlay('remove-app-modal', closeRemoveDialog);
  byId('prune-images-cancel').addEventListener('click', closePruneDialog);
  byId('prune-images-confirm').addEventListener('click', confirmPrune);
  closeOnOverlay('prune-images-modal', closePruneDialog);
  byId('configure-close').addEventListener('click', closeConfigureDialog);
  byId('configure-cancel').addEventListener('click', closeConfigureDialog);
  byId('configure-save').addEventListener('click', saveConfiguration);
  closeOnOverlay('configure-app-modal', closeConfigureDialog);
}

function render() {
  const area = byId('content-area');
  if (!area) return;
  state.pendingRemoval = null;
  state.configuredSolution = null;
  area.innerHTML = pageMarkup(state.mode, rememberedConnection());
  wire();
  initRestoreSection();
  enterMode(state.mode);
}

onLocaleChange(() => {
  if (isShown()) render();
});

/** Route handler of `devices`; parameters are ignored. */
export function renderDevicesPage() {
  render();
}
