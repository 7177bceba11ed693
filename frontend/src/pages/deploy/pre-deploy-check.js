/**
 * The Check button of a step: sends the same request Deploy would, to the backend's
 * pre-deploy check, and shows the checklist under the buttons. Nothing is deployed.
 */
import { deploymentsApi } from '../../core/api/deployments.js';
import { t } from '../../core/i18n.js';
import { Toast } from '../../core/toast.js';
import { openDockerFixUp } from './docker-fix-up.js';
import { buildConnection } from './request-body.js';
import { startBody, typedInputsValid } from './start-request.js';
import { findStep, page, pageGuard } from './state.js';
import { checklistMarkup } from './view/checklist.js';

/**
 * @param {string} stepId
 * @param {HTMLButtonElement} button the step's Check button
 */
export async function runPreDeployCheck(stepId, button) {
  const step = findStep(stepId);
  const state = page.stepStates.get(stepId);
  const list = document.getElementById(`checklist-${stepId}`);
  if (!step || !state || !list) return;
  if (!typedInputsValid(stepId, step, state)) return;
  const { connection, userInputs, resolved } = buildConnection(step, state);
  const live = pageGuard();
  button.disabled = true;
  button.textContent = t('deploy.check.checking');
  try {
    const report = await deploymentsApi.check(startBody(stepId, connection, resolved, userInputs));
    if (!live()) return;
    const entry = report.steps?.[0];
    if (!entry) return;
    list.innerHTML = checklistMarkup(stepId, entry);
    list.hidden = false;
  } catch (error) {
    if (live()) Toast.error(`${t('common.error')}: ${error.message}`);
  } finally {
    if (live()) {
      button.disabled = false;
      button.textContent = t('deploy.check.action');
    }
  }
}

/** The checklist's Docker link: the same fix-up dialog a failed run offers. */
export function openCheckDockerFix(link) {
  const { deviceId, fixAction, message } = link.dataset;
  openDockerFixUp({ stepId: deviceId, message, fixAction });
}
