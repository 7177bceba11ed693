/** The remove dialog: stops and deletes an app's containers, optionally its images and volumes. */
import { byId } from '../../core/dom.js';
import { t } from '../../core/i18n.js';
import { Toast } from '../../core/toast.js';
import { refreshApps } from './app-list.js';
import { setBusy } from './busy-button.js';
import { devicesState as state } from './devices-state.js';

export function openRemoveDialog(card, app) {
  state.pendingRemoval = { solutionId: card.dataset.solutionId, containerNames: card.dataset.containerNames ?? '' };
  byId('remove-app-name').textContent = app?.solution_name || card.dataset.solutionId;
  byId('remove-images-checkbox').checked = false;
  byId('remove-volumes-checkbox').checked = false;
  byId('remove-app-modal').classList.remove('hidden');
}

export function closeRemoveDialog() {
  state.pendingRemoval = null;
  byId('remove-app-modal')?.classList.add('hidden');
}

/** @returns {number} entries of the answer's `containers` that failed */
export const failedContainers = (answer) =>
  (Array.isArray(answer?.containers) ? answer.containers : []).filter((c) => c?.success === false).length;

export async function confirmRemove() {
  const pending = state.pendingRemoval;
  const target = state.target;
  if (!pending || !target) return;
  const restore = setBusy(byId('remove-app-confirm'), t('devices.actions.removing'));
  let answer;
  try {
    answer = await target.removeApp(
      pending.solutionId,
      pending.containerNames,
      byId('remove-images-checkbox').checked,
      byId('remove-volumes-checkbox').checked,
    );
  } catch (err) {
    Toast.error(err?.message || t('common.error'));
    restore();
    return;
  }
  restore();
  const failed = answer?.success ? 0 : failedContainers(answer);
  if (failed > 0) Toast.warning(t('devices.actions.removedWithErrors', { n: failed }));
  else Toast.success(t('devices.actions.removed'));
  closeRemoveDialog();
  refreshApps();
}
