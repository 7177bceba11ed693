/**
 * Starting a step at the backend: the request body, validation of the page's fields, and
 * the one start request that both a first run and the Docker fix-up's re-run go through.
 */
import { deploymentsApi } from '../../core/api/deployments.js';
import { t } from '../../core/i18n.js';
import { Toast } from '../../core/toast.js';
import { invalidInputs, markInvalidInputs } from './input-checks.js';
import { openLogStream } from './log-stream.js';
import { buildConnection, missingSshField } from './request-body.js';
import { appendLog, clearLog, setLogsExpanded } from './step-logs.js';
import { openSection, refreshStatus } from './step-status.js';
import { findStep, page, pageGuard } from './state.js';

/** The fields of a run that start afresh: status, progress and the last failure. */
export function resetRun(state) {
  Object.assign(state, {
    deploymentStatus: 'running',
    progress: 0,
    progressStep: '',
    progressMessage: '',
    reconnectingLogs: false,
    failureReason: '',
    lastErrorLine: '',
  });
}

/** @returns {object} the start request of one step */
export function startBody(stepId, connection, resolved, userInputs = null) {
  const options = {};
  if (resolved) {
    options.deploy_target = resolved.id;
    if (resolved.target?.config_file) options.config_file = resolved.target.config_file;
  }
  if (userInputs) options.user_inputs = userInputs;
  return {
    solution_id: page.solution.id,
    preset_id: page.selectedPresetId ?? null,
    selected_devices: [stepId],
    device_connections: { [stepId]: connection },
    options,
  };
}

/** Marks a step whose start request was refused as failed, in its log and as a toast. */
function failWithToast(stepId, error) {
  const state = page.stepStates.get(stepId);
  state.deploymentStatus = 'failed';
  state.failureReason = error.message;
  refreshStatus(stepId);
  appendLog(stepId, 'error', error.message);
  Toast.error(`${t('common.error')}: ${error.message}`);
}

/**
 * Sends a start request and follows the deployment it starts. An answer that arrives
 * after the page was left opens nothing: the deployment runs on at the backend.
 */
export async function sendStart(stepId, body) {
  const live = pageGuard();
  try {
    const response = await deploymentsApi.start(body);
    const state = page.stepStates.get(stepId);
    if (!live() || !state) return;
    state.deploymentId = response.deployment_id;
    openLogStream(stepId, response.deployment_id);
    appendLog(stepId, 'info', `Deployment ID: ${response.deployment_id}`);
  } catch (error) {
    if (live()) failWithToast(stepId, error);
  }
}

/**
 * Marks a step's invalid typed inputs; the first one gets a toast and the focus.
 * @returns {boolean} true when every input is valid
 */
export function typedInputsValid(stepId, step, state) {
  const invalid = invalidInputs(step, state);
  markInvalidInputs(stepId, invalid);
  if (invalid.length === 0) return true;
  Toast.error(invalid[0].message);
  document.getElementById(invalid[0].fieldId)?.focus();
  return false;
}

function stopIdle(stepId, state, messageKey, fieldId) {
  state.deploymentStatus = 'idle';
  refreshStatus(stepId);
  if (messageKey) Toast.error(t(messageKey));
  document.getElementById(fieldId)?.focus();
}

/**
 * Starts the backend deployment of one step.
 * @param {string} stepId
 */
export async function startDeployment(stepId) {
  const step = findStep(stepId);
  const state = page.stepStates.get(stepId);
  if (!step || !state) return;
  // Typed inputs are checked before anything changes: a wrong port keeps the last run shown.
  if (!typedInputsValid(stepId, step, state)) return;
  resetRun(state);
  clearLog(stepId);
  refreshStatus(stepId);
  openSection(stepId);
  setLogsExpanded(stepId, true);
  appendLog(stepId, 'info', t('deploy.logs.starting'));

  const { connection, userInputs, resolved } = buildConnection(step, state);
  const missing = missingSshField(step, connection);
  if (missing === 'host') return stopIdle(stepId, state, 'deploy.validation.hostRequired', `ssh-host-${stepId}`);
  if (missing === 'password')
    return stopIdle(stepId, state, 'deploy.validation.passwordRequired', `ssh-pass-${stepId}`);
  state.connection = { ...connection };
  // Script inputs travel in the options; keeping them with the connection lets later steps reuse them.
  state.userInputValues = { ...connection, ...(userInputs ?? {}) };
  await sendStart(stepId, startBody(stepId, connection, resolved, userInputs));
}
