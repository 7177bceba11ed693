/** The clean-up of Docker images that no container uses. */
import { t } from '../../core/i18n.js';
import { Toast } from '../../core/toast.js';
import { noTargetMessageKey } from './app-list.js';
import { setBusy } from './busy-button.js';
import { devicesState as state } from './devices-state.js';

const modal = () => document.getElementById('prune-images-modal');

export function openPruneDialog() {
  if (!state.target) {
    Toast.error(t(noTargetMessageKey()));
    return;
  }
  modal()?.classList.remove('hidden');
}

export const closePruneDialog = () => modal()?.classList.add('hidden');

export async function confirmPrune() {
  const target = state.target;
  if (!target) return;
  const restore = setBusy(document.getElementById('prune-images-confirm'), t('devices.actions.pruning'));
  try {
    const answer = await target.pruneImages();
    Toast.success(t('devices.actions.pruned', { space_reclaimed: answer?.space_reclaimed ?? '' }));
    closePruneDialog();
  } catch (err) {
    Toast.error(err?.message || t('common.error'));
  } finally {
    restore();
  }
}
