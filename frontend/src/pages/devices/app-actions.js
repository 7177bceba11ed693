/** Start, stop and restart of an app's containers, and the check for a newer image. */
import { t } from '../../core/i18n.js';
import { Toast } from '../../core/toast.js';
import { splitNames } from './app-rules.js';
import { refreshApps } from './app-list.js';
import { setBusy } from './busy-button.js';
import { devicesState as state } from './devices-state.js';

// "stop" + "ed" would read "stoped".
const PAST_TENSE = { start: 'started', stop: 'stopped', restart: 'restarted' };

/**
 * Sends the action to every container of the card, one after another; the first failure
 * stops the run so that later containers are left as they are.
 */
export async function runContainerAction(card, button, action) {
  const names = splitNames(card.dataset.containerNames);
  const target = state.target;
  if (names.length === 0 || !target) {
    Toast.error(t('common.error'));
    return;
  }
  const restore = setBusy(button);
  try {
    for (const name of names) await target.containerAction(name, action);
  } catch (err) {
    Toast.error(err?.message || t('common.error'));
    restore();
    return;
  }
  Toast.success(`${card.dataset.solutionId} ${PAST_TENSE[action] ?? `${action}ed`}`);
  // The quiet refresh redraws the card, which restores the button.
  refreshApps({ quiet: true });
}

function reportUpdate(answer) {
  if (!answer?.success) Toast.error(answer?.message || t('common.error'));
  else if (answer.updated && answer.recreated) Toast.success(t('devices.actions.updatedAndRestarted'));
  else if (answer.updated) Toast.warning(t('devices.actions.imageUpdatedManualRestart'));
  else Toast.success(t('devices.actions.alreadyLatest'));
}

export async function checkForUpdate(button) {
  const target = state.target;
  if (!target) return;
  const restore = setBusy(button, t('devices.actions.checkingUpdate'));
  try {
    reportUpdate(await target.checkUpdate(button.dataset.container));
  } catch (err) {
    Toast.error(err?.message || t('common.error'));
    restore();
    return;
  }
  refreshApps({ quiet: true });
}
