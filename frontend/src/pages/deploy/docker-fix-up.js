/**
 * The Docker fix-up: when a step stops because Docker is missing, not permitted or not
 * running (or old containers are in the way) and the backend can fix that, a dialog asks
 * the user; on consent the step runs again with the matching automatic-fix flag.
 */
import { holdDialogFocus } from '../../components/dialog-focus.js';
import { escapeHtml } from '../../core/escape.js';
import { t } from '../../core/i18n.js';
import { readSshForm } from './request-body.js';
import { isRemoteId, resolveTarget } from './rules/targets.js';
import { resetRun, sendStart, startBody } from './start-request.js';
import { appendLog } from './step-logs.js';
import { refreshStatus } from './step-status.js';
import { findStep, page } from './state.js';
import { deployIcons } from './view/icons.js';

const DIALOG_ID = 'docker-install-dialog';

const CONFIRM_LABELS = {
  install_docker: 'deploy.docker.installAction',
  fix_docker_permission: 'deploy.docker.fixPermissionAction',
  start_docker: 'deploy.docker.startAction',
  replace_containers: 'deploy.docker.replaceAction',
};

/**
 * @param {string} fixAction the notice's `fix_action`
 * @returns {{title: string, hint: string, confirm: string, progress: string}} message keys
 */
export function fixUpTextKeys(fixAction) {
  const replace = fixAction === 'replace_containers';
  return {
    title: replace ? 'deploy.docker.existingContainers' : 'deploy.docker.notInstalled',
    hint: replace ? 'deploy.docker.replaceHint' : 'deploy.docker.installHint',
    confirm: CONFIRM_LABELS[fixAction] ?? 'deploy.docker.fixAction',
    progress: replace ? 'deploy.docker.replacing' : 'deploy.docker.installing',
  };
}

/** @returns {object} the automatic-fix flag the backend honours for a fix action */
export const fixFlag = (fixAction) =>
  fixAction === 'replace_containers' ? { auto_replace_containers: true } : { auto_install_docker: true };

/**
 * The re-run's connection entry of a step.
 * @param {object} step the step in force
 * @param {{id: string, target: object}|null} resolved its resolved target (steps with targets)
 * @param {object} flag the fix flag
 * @param {{ssh: () => object, input: (inputId: string) => (string|boolean|undefined)}} read
 *   readers of the SSH form and of an input field (undefined when the field is absent)
 * @returns {object}
 */
export function buildFixEntry(step, resolved, flag, read) {
  const remote = step.ui_traits?.connection === 'ssh' || (resolved !== null && isRemoteId(resolved.id));
  let entry;
  if (remote) {
    entry = { ...read.ssh(), ...flag };
    if (resolved) {
      entry.target = resolved.id;
      entry.target_type = resolved.target?.target_type || (isRemoteId(resolved.id) ? 'remote' : 'local');
    }
  } else if (step.type === 'docker_remote') {
    entry = { ...read.ssh(), ...flag };
  } else {
    entry = { ...flag };
    if (resolved) Object.assign(entry, { target: resolved.id, target_type: 'local' });
  }
  if (step.type !== 'script') {
    for (const input of resolved?.target?.user_inputs ?? step.user_inputs ?? []) {
      if (input.id in entry) continue;
      const value = read.input(input.id);
      if (value !== undefined) entry[input.id] = value;
    }
  }
  return entry;
}

/** Reads an input field for the re-run: checkboxes as booleans, others by value. */
function inputReader(stepId) {
  return (inputId) => {
    const element = document.getElementById(`input-${stepId}-${inputId}`);
    if (!element) return undefined;
    return element.type === 'checkbox' ? element.checked : element.value;
  };
}

/** Starts a failed step again with the fix flag of `fixAction`. */
export async function rerunWithFix(stepId, fixAction) {
  const step = findStep(stepId);
  const state = page.stepStates.get(stepId);
  if (!step || !state) return;
  resetRun(state);
  state.dockerInstallPending = false;
  refreshStatus(stepId);

  const hasTargets = Object.keys(step.targets ?? {}).length > 0;
  const resolved = hasTargets ? resolveTarget(step, state.selectedTarget) : null;
  const entry = buildFixEntry(step, resolved, fixFlag(fixAction), {
    ssh: () => readSshForm(stepId),
    input: inputReader(stepId),
  });
  state.connection = { ...entry };
  await sendStart(stepId, startBody(stepId, entry, resolved));
}

function dialogMarkup(message, keys) {
  return `
    <div class="dialog docker-fix-up" role="dialog" aria-modal="true" aria-labelledby="docker-install-title">
      <div class="modal-header">
        <h3 class="modal-title docker-fix-up-title" id="docker-install-title">
          <span class="docker-fix-up-icon">${deployIcons.warning}</span>${escapeHtml(t(keys.title))}
        </h3>
      </div>
      <div class="modal-body">
        <p class="docker-fix-up-message">${escapeHtml(message ?? '')}</p>
        <p class="docker-fix-up-hint">${escapeHtml(t(keys.hint))}</p>
      </div>
      <div class="modal-footer">
        <button type="button" class="btn btn-secondary" id="dialog-cancel">${escapeHtml(t('common.cancel'))}</button>
        <button type="button" class="btn btn-primary" id="dialog-confirm">${escapeHtml(t(keys.confirm))}</button>
      </div>
    </div>`;
}

/**
 * Opens the fix-up dialog for a step's notice (the run's `dockerFixUp.open` hook).
 * @param {{stepId: string, message: string, fixAction: string}} notice
 */
export function openDockerFixUp({ stepId, message, fixAction }) {
  document.getElementById(DIALOG_ID)?.remove();
  const keys = fixUpTextKeys(fixAction);
  const overlay = document.createElement('div');
  overlay.className = 'dialog-overlay docker-fix-up-overlay';
  overlay.id = DIALOG_ID;
  overlay.innerHTML = dialogMarkup(message, keys);
  let focusHold = null;
  const close = () => {
    overlay.remove();
    focusHold?.release();
  };
  const cancel = () => {
    close();
    appendLog(stepId, 'warning', t('deploy.docker.installCancelled'));
  };
  overlay.querySelector('#dialog-cancel').addEventListener('click', cancel);
  overlay.addEventListener('click', (event) => {
    if (event.target === overlay) cancel();
  });
  overlay.querySelector('#dialog-confirm').addEventListener('click', () => {
    close();
    appendLog(stepId, 'info', t(keys.progress));
    rerunWithFix(stepId, fixAction);
  });
  document.body.appendChild(overlay);
  page.cleanups.push(close);
  focusHold = holdDialogFocus(overlay.querySelector('[role="dialog"]'), {
    initialFocus: '#dialog-confirm',
    onEscape: cancel,
  });
}
