/** Running a step: the start request, the live log stream, status display and completion. */
import { deploymentsApi } from '../../core/api/deployments.js';
import { EventSocket } from '../../core/api/event-socket.js';
import { escapeHtml } from '../../core/escape.js';
import { getLocalizedField, t } from '../../core/i18n.js';
import { Toast } from '../../core/toast.js';
import { mountAutostartPanel } from './autostart-panel.js';
import { recordCompletedDeployment } from './deployment-metadata.js';
import { buildConnection, missingSshField } from './request-body.js';
import { clampProgress, humaniseStep, passesLogFilter } from './rules/logs.js';
import { ReplayGuard } from './rules/replay-guard.js';
import { allRequiredCompleted, displayStatus, isManualStep } from './rules/steps.js';
import { fillTemplate, priorStepInputs } from './rules/templates.js';
import { refreshWebDashboards } from './tools/web-dashboard.js';
import { definition, definitionSteps, findStep, isSingleChoice, page, selectedPreset, visibleSteps } from './state.js';
import { safeLinkUrl } from '../../core/links.js';
import { contentHtml } from './view/common.js';
import { deployIcons, spinner } from './view/icons.js';

const byId = (id) => document.getElementById(id);

/** Hooks the page installs: redrawing the single-choice card and option. */
export const runHooks = { onStepChanged: () => {} };

const countPassing = (state) => state.logs.filter((entry) => passesLogFilter(entry, page.detailedLogs)).length;

function logRow(entry) {
  const row = document.createElement('div');
  row.className = `deploy-log-entry ${entry.level}`;
  row.innerHTML = `<span class="time">${escapeHtml(entry.timestamp)}</span><span class="msg">${escapeHtml(entry.message)}</span>`;
  return row;
}

export function setLogsExpanded(stepId, expanded) {
  const state = page.stepStates.get(stepId);
  if (!state) return;
  state.logsExpanded = expanded;
  byId(`logs-panel-${stepId}`)?.classList.toggle('expanded', expanded);
  byId(`logs-chevron-${stepId}`)?.classList.toggle('expanded', expanded);
}

export const toggleLogs = (stepId) => setLogsExpanded(stepId, !page.stepStates.get(stepId)?.logsExpanded);

/** Appends a log entry to a step and its viewer. */
export function appendLog(stepId, level, message) {
  const state = page.stepStates.get(stepId);
  if (!state) return;
  const entry = { timestamp: new Date().toLocaleTimeString(), level: level || 'info', message: String(message ?? '') };
  state.logs.push(entry);
  const viewer = byId(`logs-viewer-${stepId}`);
  if (viewer && passesLogFilter(entry, page.detailedLogs)) {
    viewer.querySelector('.deploy-logs-empty')?.remove();
    viewer.appendChild(logRow(entry));
    viewer.scrollTop = viewer.scrollHeight;
  }
  const count = byId(`logs-count-${stepId}`);
  if (count) count.textContent = String(countPassing(state));
  if (!state.logsExpanded && state.deploymentStatus === 'running') setLogsExpanded(stepId, true);
}

export function redrawViewer(stepId) {
  const state = page.stepStates.get(stepId);
  const viewer = byId(`logs-viewer-${stepId}`);
  if (!state || !viewer) return;
  const shown = state.logs.filter((entry) => passesLogFilter(entry, page.detailedLogs));
  if (shown.length === 0)
    viewer.innerHTML = `<div class="deploy-logs-empty">${escapeHtml(t('deploy.logs.empty'))}</div>`;
  else viewer.replaceChildren(...shown.map(logRow));
  viewer.scrollTop = viewer.scrollHeight;
  const count = byId(`logs-count-${stepId}`);
  if (count) count.textContent = String(shown.length);
}

/** The one detailed-logs setting: every viewer, count and switch follows it. */
export function setDetailedLogs(detailed) {
  page.detailedLogs = Boolean(detailed);
  for (const stepId of page.stepStates.keys()) {
    redrawViewer(stepId);
    const box = byId(`detailed-logs-${stepId}`);
    if (box) box.checked = page.detailedLogs;
  }
}

function actionLabel(step, state) {
  const status = state.deploymentStatus;
  if (status === 'running') return `${spinner()} ${escapeHtml(t('deploy.status.running'))}`;
  if (status === 'completed') return `${deployIcons.check} ${escapeHtml(t('deploy.status.completed'))}`;
  if (status === 'failed') return escapeHtml(t('deploy.actions.retry'));
  // The single-choice card always deploys, so it keeps the automated label.
  const manual = isManualStep(step) && !isSingleChoice();
  return escapeHtml(t(manual ? 'deploy.actions.markDone' : 'deploy.actions.deploy'));
}

function refreshProgress(stepId, state) {
  const box = byId(`progress-${stepId}`);
  if (!box) return;
  box.hidden = !(state.deploymentStatus === 'running' || state.progress > 0);
  const percent = Math.round(state.progress);
  byId(`progress-value-${stepId}`).textContent = `${percent}%`;
  byId(`progress-fill-${stepId}`).style.width = `${percent}%`;
  byId(`progress-step-${stepId}`).textContent = state.progressStep || t('deploy.progress.title');
  byId(`progress-message-${stepId}`).textContent = state.progressMessage;
}

const STATUS_ICONS = { completed: deployIcons.check, failed: deployIcons.crossCircle };

/** Redraws everything that shows a step's status. */
export function refreshStatus(stepId) {
  const state = page.stepStates.get(stepId);
  const step = findStep(stepId);
  if (!state || !step) return;
  const shown = displayStatus(state);
  const pill = byId(`status-${stepId}`);
  if (pill) {
    pill.className = `deploy-section-status ${shown}`;
    const icon = shown === 'running' ? spinner() : (STATUS_ICONS[shown] ?? '');
    pill.innerHTML = `${icon}<span>${escapeHtml(t(`deploy.status.${shown}`))}</span>`;
  }
  const number = byId(`step-${stepId}`);
  if (number) {
    const completed = shown === 'completed';
    number.classList.toggle('completed', completed);
    const index = visibleSteps().findIndex((visible) => visible.id === stepId);
    number.innerHTML = completed ? deployIcons.check : String(index + 1);
  }
  const button = byId(`deploy-btn-${stepId}`);
  if (button) {
    button.innerHTML = actionLabel(step, state);
    button.disabled = shown === 'running';
    button.className = `btn btn-primary deploy-action-btn${shown === 'completed' || shown === 'running' ? ` ${shown}` : ''}`;
  }
  const count = byId(`logs-count-${stepId}`);
  if (count) count.textContent = String(countPassing(state));
  refreshProgress(stepId, state);
  renderPostDeployment();
  runHooks.onStepChanged(stepId);
}

const stepName = (stepId) => findStep(stepId)?.name ?? stepId;

function closeStream(stepId, stream) {
  if (page.logStreams.get(stepId) !== stream) return;
  stream.disconnect();
  page.logStreams.delete(stepId);
}

function reportFailure(stepId, reason) {
  const failed = t('deploy.status.failed');
  appendLog(stepId, 'error', reason ? `${failed}: ${reason}` : failed);
  Toast.error(`${stepName(stepId)}: ${failed}`);
}

function applyStatus(stepId, stream, status, progress) {
  const state = page.stepStates.get(stepId);
  if (!state) return;
  state.deploymentStatus = status;
  const clamped = clampProgress(progress);
  if (clamped !== null) state.progress = clamped;
  if (status !== 'running') state.reconnectingLogs = false;
  refreshStatus(stepId);
  if (status === 'completed') {
    recordCompletedDeployment(stepId);
    state.progress = 100;
    appendLog(stepId, 'success', t('deploy.status.completed'));
    Toast.success(`${stepName(stepId)}: ${t('deploy.status.completed')}`);
    closeStream(stepId, stream);
    refreshStatus(stepId);
    advance(stepId);
    refreshWebDashboards();
  } else if (status === 'failed') {
    closeStream(stepId, stream);
    if (!state.dockerInstallPending) reportFailure(stepId);
  }
}

/** Opens a step's log stream, replacing an earlier one. */
export function openLogStream(stepId, deploymentId, createSocket = (id) => new EventSocket(id)) {
  page.logStreams.get(stepId)?.disconnect();
  const stream = createSocket(deploymentId);
  page.logStreams.set(stepId, stream);
  const current = () => page.logStreams.get(stepId) === stream;
  const state = () => page.stepStates.get(stepId);
  let outageLogged = false;
  let opened = false;
  const replay = new ReplayGuard();
  // Each handler sees a message only when it is current and not a replayed one.
  const fresh = (handler) => (message) => {
    if (current() && replay.accept()) handler(message);
  };

  stream.on('open', () => {
    if (opened) replay.reconnected();
    opened = true;
    if (!current() || !state()?.reconnectingLogs) return;
    state().reconnectingLogs = false;
    outageLogged = false;
    appendLog(stepId, 'info', 'Log stream reconnected');
  });
  stream.on(
    'log',
    fresh((message) => appendLog(stepId, message.level || 'info', message.message)),
  );
  stream.on(
    'progress',
    fresh((message) => {
      const s = state();
      if (!s) return;
      const clamped = clampProgress(message.progress);
      if (clamped !== null) s.progress = clamped;
      s.progressStep = humaniseStep(message.step_id ?? message.step) || t('deploy.progress.title');
      if (message.message) s.progressMessage = message.message;
      refreshStatus(stepId);
    }),
  );
  stream.on(
    'status',
    fresh((message) => applyStatus(stepId, stream, message.status, message.progress)),
  );
  stream.on(
    'docker_not_installed',
    fresh((message) => onDockerMissing(stepId, message)),
  );
  stream.on('error', () => {
    if (current() && state()?.deploymentStatus === 'running') appendLog(stepId, 'error', 'Connection error');
  });
  stream.on('close', (event) => {
    const s = state();
    if (!current() || !s || s.deploymentStatus !== 'running') return;
    if (event.willReconnect) {
      s.reconnectingLogs = true;
      if (!outageLogged) {
        outageLogged = true;
        appendLog(stepId, 'warning', `Log stream disconnected, reconnecting (attempt ${event.reconnectAttempt})...`);
      }
      return;
    }
    s.reconnectingLogs = false;
    s.deploymentStatus = 'failed';
    page.logStreams.delete(stepId);
    refreshStatus(stepId);
    reportFailure(stepId, event.reason);
  });
  stream.connect();
  return stream;
}

/** The Docker fix-up hook; the fix-up panel replaces it when it is mounted. */
export const dockerFixUp = { open: null };

function onDockerMissing(stepId, message) {
  const state = page.stepStates.get(stepId);
  if (!state) return;
  state.dockerInstallPending = true;
  state.deploymentStatus = 'failed';
  refreshStatus(stepId);
  if (message.can_auto_fix && dockerFixUp.open) {
    // The fix-up owns what follows: the cancellation line or the re-run with the fix.
    dockerFixUp.open({ stepId, message: message.message, fixAction: message.fix_action });
    return;
  }
  appendLog(stepId, 'error', message.message);
  Toast.error(message.message || t('deploy.status.failed'));
}

/** Marks a step whose start request was refused as failed, in its log and as a toast. */
export function failWithToast(stepId, error) {
  const state = page.stepStates.get(stepId);
  state.deploymentStatus = 'failed';
  refreshStatus(stepId);
  appendLog(stepId, 'error', error.message);
  Toast.error(`${t('common.error')}: ${error.message}`);
}

function openSection(stepId) {
  const state = page.stepStates.get(stepId);
  if (!state || state.sectionExpanded) return;
  state.sectionExpanded = true;
  byId(`content-${stepId}`)?.classList.add('expanded');
  byId(`chevron-${stepId}`)?.classList.add('expanded');
}

/**
 * Starts the backend deployment of one step.
 * @param {string} stepId
 */
export async function startDeployment(stepId) {
  const step = findStep(stepId);
  const state = page.stepStates.get(stepId);
  if (!step || !state) return;
  Object.assign(state, {
    deploymentStatus: 'running',
    progress: 0,
    progressStep: '',
    progressMessage: '',
    reconnectingLogs: false,
    logs: [],
  });
  redrawViewer(stepId);
  refreshStatus(stepId);
  openSection(stepId);
  setLogsExpanded(stepId, true);
  appendLog(stepId, 'info', t('deploy.logs.starting'));

  const { connection, userInputs, resolved } = buildConnection(step, state);
  const missing = missingSshField(step, connection);
  if (missing) {
    state.deploymentStatus = 'idle';
    refreshStatus(stepId);
    Toast.error(t(missing === 'host' ? 'deploy.validation.hostRequired' : 'deploy.validation.passwordRequired'));
    byId(missing === 'host' ? `ssh-host-${stepId}` : `ssh-pass-${stepId}`)?.focus();
    return;
  }
  state.connection = { ...connection };
  // Script inputs travel in the options; keeping them with the connection lets later steps reuse them.
  state.userInputValues = { ...connection, ...(userInputs ?? {}) };

  const options = {};
  if (resolved) {
    options.deploy_target = resolved.id;
    if (resolved.target?.config_file) options.config_file = resolved.target.config_file;
  }
  if (userInputs) options.user_inputs = userInputs;
  const body = {
    solution_id: page.solution.id,
    preset_id: page.selectedPresetId ?? null,
    selected_devices: [stepId],
    device_connections: { [stepId]: connection },
    options,
  };
  try {
    const response = await deploymentsApi.start(body);
    state.deploymentId = response.deployment_id;
    openLogStream(stepId, response.deployment_id);
    appendLog(stepId, 'info', `Deployment ID: ${response.deployment_id}`);
  } catch (error) {
    failWithToast(stepId, error);
  }
}

/** Marks a manual or tool step done. */
export function markDeviceComplete(stepId, onDone) {
  const state = page.stepStates.get(stepId);
  if (!state) return;
  state.deploymentStatus = 'completed';
  refreshStatus(stepId);
  Toast.success(t('deploy.status.completed'));
  onDone?.(stepId);
}

/** Every input a step can show: its own, its targets', its preview's and its modes'. */
function allInputsOf(step) {
  return [
    ...(step.user_inputs ?? []),
    ...Object.values(step.targets ?? {}).flatMap((target) => target.user_inputs ?? []),
    ...(step.preview?.user_inputs ?? []),
    ...Object.values(step.modes ?? {}).flatMap((mode) => mode.user_inputs ?? []),
  ];
}

/** Opens the step after a completed one and fills its untouched fields from earlier values. */
export function advance(stepId) {
  if (isSingleChoice()) return;
  const steps = definitionSteps();
  const index = steps.findIndex((step) => step.id === stepId);
  const next = steps[index + 1];
  const state = next && page.stepStates.get(next.id);
  if (!state || state.sectionExpanded) return;
  openSection(next.id);
  const merged = priorStepInputs(steps, index + 1, page.stepStates);
  if (Object.keys(merged).length === 0) return;
  for (const input of allInputsOf(findStep(next.id) ?? next)) {
    const saved = state.userInputValues?.[input.id];
    const element = byId(`input-${next.id}-${input.id}`);
    if ((saved !== undefined && saved !== '') || !element || element.type === 'checkbox') continue;
    const carried = merged[input.id];
    let value = carried !== undefined && carried !== '' && typeof carried !== 'object' ? String(carried) : '';
    if (!value) {
      const template = input.default_template ?? getLocalizedField(input, 'default');
      const filled =
        typeof template === 'string' && template.includes('{{') ? fillTemplate(template, merged) : template;
      value = filled !== template ? filled : '';
    }
    const untouched = String(getLocalizedField(input, 'default') ?? '');
    if (value && element.value === untouched) element.value = value;
  }
}

/** The completion block, shown once every required visible step is completed. */
export function renderPostDeployment() {
  const container = byId('post-deployment-container');
  if (!container) return;
  const block = selectedPreset()?.completion ?? definition().post_deployment;
  if (!block || !allRequiredCompleted(visibleSteps(), page.stepStates)) {
    container.innerHTML = '';
    return;
  }
  const nextSteps = (block.next_steps ?? [])
    .map(
      (item) => `
      <a class="post-deployment-action-btn" href="${escapeHtml(safeLinkUrl(item.url))}" target="_blank" rel="noopener noreferrer">
        <span class="title">${escapeHtml(getLocalizedField(item, 'title'))}</span>
        <span class="desc">${escapeHtml(getLocalizedField(item, 'description'))}</span>
      </a>`,
    )
    .join('');
  container.innerHTML = `
    <div class="post-deployment card">
      <h3 class="post-deployment-title">${deployIcons.party}<span>${escapeHtml(t('deploy.postDeployment.title'))}</span></h3>
      ${block.success_message ? `<div class="post-deployment-message markdown-content">${contentHtml(block.success_message)}</div>` : ''}
      ${block.autostart?.enabled ? '<div class="post-deployment-autostart" id="post-deployment-autostart"></div>' : ''}
      ${nextSteps ? `<h4>${escapeHtml(t('deploy.postDeployment.nextSteps'))}</h4><div class="post-deployment-actions">${nextSteps}</div>` : ''}
    </div>`;
  if (block.autostart?.enabled) mountAutostartPanel(byId('post-deployment-autostart'), block.autostart);
}
