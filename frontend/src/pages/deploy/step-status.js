/** Everything that shows a step's status: pill, number, section, action button and progress. */
import { announce } from '../../components/live-announcer.js';
import { escapeHtml } from '../../core/escape.js';
import { t } from '../../core/i18n.js';
import { Toast } from '../../core/toast.js';
import { renderPostDeployment } from './post-deployment.js';
import { displayStatus, isManualStep } from './rules/steps.js';
import { attachLogViewer, flushLogRows } from './step-logs.js';
import { findStep, isSingleChoice, page, visibleSteps } from './state.js';
import { stepTitle } from './view/common.js';
import { deployIcons, spinner } from './view/icons.js';
import { byId } from '../../core/dom.js';
import { refreshSerialCameraPorts } from './tools/serial-camera.js';

/** Hooks the page installs: redrawing the single-choice card and option. */
export const statusHooks = { onStepChanged: () => {} };

function actionLabel(step, state) {
  const status = state.deploymentStatus;
  if (status === 'running') return `${spinner()} ${escapeHtml(t('deploy.status.running'))}`;
  if (status === 'completed') return `${deployIcons.check} ${escapeHtml(t('deploy.status.completed'))}`;
  if (status === 'failed') return escapeHtml(t('deploy.actions.retry'));
  // The single-choice card always deploys, so it keeps the automated label.
  const manual = isManualStep(step) && !isSingleChoice();
  return escapeHtml(t(manual ? 'deploy.actions.markDone' : 'deploy.actions.deploy'));
}

/** The progress bar; a failed run shows the failure and its reason where the stage was. */
function refreshProgress(stepId, state) {
  const box = byId(`progress-${stepId}`);
  if (!box) return;
  const failed = state.deploymentStatus === 'failed';
  box.hidden = !(state.deploymentStatus === 'running' || state.progress > 0 || (failed && state.failureReason));
  box.classList.toggle('failed', failed);
  const percent = Math.round(state.progress);
  byId(`progress-value-${stepId}`).textContent = `${percent}%`;
  byId(`progress-fill-${stepId}`).style.width = `${percent}%`;
  byId(`progress-step-${stepId}`).textContent = failed
    ? t('deploy.status.failed')
    : state.progressStep || t('deploy.progress.title');
  byId(`progress-message-${stepId}`).textContent = failed
    ? state.failureReason || state.progressMessage
    : state.progressMessage;
}

const STATUS_ICONS = { completed: deployIcons.check, failed: deployIcons.crossCircle };
const ANNOUNCED_STATUSES = new Set(['running', 'completed', 'failed']);

/** Tells screen readers when a step starts, finishes or fails. */
function announceChange(step, state, shown) {
  if (state.announcedStatus === shown) return;
  state.announcedStatus = shown;
  if (ANNOUNCED_STATUSES.has(shown)) announce(`${stepTitle(step)}: ${t(`deploy.status.${shown}`)}`);
}

/**
 * The action button is disabled while its step runs, which drops the keyboard focus;
 * the focus comes back to it once it can be used again.
 */
function setActionEnabled(button, enabled) {
  if (!enabled && document.activeElement === button) button.dataset.focusReturn = 'true';
  button.disabled = !enabled;
  if (enabled && button.dataset.focusReturn) {
    delete button.dataset.focusReturn;
    if (!document.activeElement || document.activeElement === document.body) button.focus();
  }
}

/** Redraws everything that shows a step's status. */
export function refreshStatus(stepId) {
  // A serial camera step shows whether the ports it takes from other steps are chosen.
  refreshSerialCameraPorts();
  const state = page.stepStates.get(stepId);
  const step = findStep(stepId);
  if (!state || !step) return;
  const shown = displayStatus(state);
  const completed = shown === 'completed';
  announceChange(step, state, shown);
  const pill = byId(`status-${stepId}`);
  if (pill) {
    pill.className = `deploy-section-status ${shown}`;
    const icon = shown === 'running' ? spinner() : (STATUS_ICONS[shown] ?? '');
    pill.innerHTML = `${icon}<span>${escapeHtml(t(`deploy.status.${shown}`))}</span>`;
  }
  byId(`section-${stepId}`)?.classList.toggle('completed', completed);
  // The note about an earlier visit's run gives way to this visit's run.
  const previous = byId(`previous-run-${stepId}`);
  if (previous) previous.hidden = Boolean(state.deploymentStatus);
  const number = byId(`step-${stepId}`);
  if (number) {
    number.classList.toggle('completed', completed);
    const index = visibleSteps().findIndex((visible) => visible.id === stepId);
    number.innerHTML = completed ? deployIcons.check : String(index + 1);
  }
  const button = byId(`deploy-btn-${stepId}`);
  if (button) {
    button.innerHTML = actionLabel(step, state);
    setActionEnabled(button, shown !== 'running');
    button.className = `btn btn-primary deploy-action-btn${completed || shown === 'running' ? ` ${shown}` : ''}`;
  }
  attachLogViewer(stepId);
  refreshProgress(stepId, state);
  if (shown !== 'running') flushLogRows();
  renderPostDeployment();
  statusHooks.onStepChanged(stepId);
}

/** Opens a step's section when it is closed. */
export function openSection(stepId) {
  const state = page.stepStates.get(stepId);
  if (!state || state.sectionExpanded) return;
  state.sectionExpanded = true;
  byId(`content-${stepId}`)?.classList.add('expanded');
  byId(`chevron-${stepId}`)?.classList.add('expanded');
  byId(`section-header-${stepId}`)?.setAttribute('aria-expanded', 'true');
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
