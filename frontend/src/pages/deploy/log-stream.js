/**
 * The live-log protocol of a running step: one stream per step, its frames turned into
 * log lines, progress and status changes, and the end of the run (completed or failed).
 */
import { EventSocket } from '../../core/api/event-socket.js';
import { t } from '../../core/i18n.js';
import { Toast } from '../../core/toast.js';
import { advance } from './advance.js';
import { recordCompletedDeployment } from './deployment-metadata.js';
import { clampProgress, humaniseStep } from './rules/logs.js';
import { ReplayGuard } from './rules/replay-guard.js';
import { appendLog } from './step-logs.js';
import { refreshStatus } from './step-status.js';
import { findStep, page } from './state.js';

const FAILED_PREFIX = 'Deployment failed: ';

/** Called with the step id whenever a step's deployment completes (tools refresh on it). */
const completionListeners = new Set();
export function onStepCompleted(listener) {
  completionListeners.add(listener);
}

/** The Docker fix-up hook; the fix-up panel replaces it when it is mounted. */
export const dockerFixUp = { open: null };

const stepName = (stepId) => findStep(stepId)?.name ?? stepId;

function closeStream(stepId, stream) {
  if (page.logStreams.get(stepId) !== stream) return;
  stream.disconnect();
  page.logStreams.delete(stepId);
}

/** @returns {string} why a run failed, from the backend's last error line */
export const reasonOf = (line) => (line?.startsWith(FAILED_PREFIX) ? line.slice(FAILED_PREFIX.length) : (line ?? ''));

/** Shows a failed run: its reason in the log line, the progress bar and the toast. */
export function reportFailure(stepId, reason) {
  const state = page.stepStates.get(stepId);
  if (state) state.failureReason = reason || '';
  const failed = t('deploy.status.failed');
  const text = reason ? `${failed}: ${reason}` : failed;
  appendLog(stepId, 'error', text);
  refreshStatus(stepId);
  Toast.error(`${stepName(stepId)}: ${text}`);
}

function applyStatus(stepId, stream, message) {
  const state = page.stepStates.get(stepId);
  if (!state) return;
  const { status } = message;
  state.deploymentStatus = status;
  const clamped = clampProgress(message.progress);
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
    for (const listener of completionListeners) listener(stepId);
  } else if (status === 'failed') {
    closeStream(stepId, stream);
    if (!state.dockerInstallPending) reportFailure(stepId, message.message || reasonOf(state.lastErrorLine));
  }
}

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
    appendLog(stepId, 'info', t('deploy.logs.streamReconnected'));
  });
  stream.on(
    'log',
    fresh((message) => {
      const level = message.level || 'info';
      if (level === 'error' && state()) state().lastErrorLine = String(message.message ?? '');
      appendLog(stepId, level, message.message);
    }),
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
    fresh((message) => applyStatus(stepId, stream, message)),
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
        appendLog(stepId, 'warning', t('deploy.logs.streamReconnecting', { n: event.reconnectAttempt }));
      }
      return;
    }
    s.reconnectingLogs = false;
    s.deploymentStatus = 'failed';
    page.logStreams.delete(stepId);
    reportFailure(stepId, event.reason);
  });
  stream.connect();
  return stream;
}
