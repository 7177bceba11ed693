/** The page's small dialogs in the modal container: the import conflict and delete confirmation. */
import { holdDialogFocus } from '../../components/dialog-focus.js';
import { escapeHtml } from '../../core/escape.js';
import { getLocalizedField, t } from '../../core/i18n.js';
import { closeSolutionDialog } from './solution-dialog.js';
import { spinner } from './icons.js';

const modalContainer = () => document.getElementById('modal-container');
let focusHold = null;

export function closePageDialog() {
  const container = modalContainer();
  if (container) container.innerHTML = '';
  focusHold?.release();
  focusHold = null;
}

function show(id, title, body, footer) {
  closeSolutionDialog();
  const container = modalContainer();
  container.innerHTML = `<div class="dialog-overlay" id="${id}">
    <div class="dialog mgmt-small-dialog" role="dialog" aria-modal="true" aria-labelledby="${id}-title">
      <div class="modal-header"><h3 class="modal-title" id="${id}-title">${escapeHtml(title)}</h3></div>
      <div class="modal-body">${body}</div><div class="modal-footer">${footer}</div></div></div>`;
  const overlay = container.firstElementChild;
  overlay.addEventListener('click', (event) => {
    if (event.target === overlay) closePageDialog();
  });
  focusHold = holdDialogFocus(overlay.querySelector('.dialog'), { onEscape: closePageDialog });
  return overlay;
}

/**
 * Asks what to do with an imported package whose id exists.
 * @param {object} pkg the parse answer
 * @param {(resolution: 'cancel'|'overwrite') => void} onChoice called after the dialog closed
 */
export function showConflictDialog(pkg, onChoice) {
  const overlay = show(
    'conflict-dialog',
    t('management.conflict.title'),
    `<p>${escapeHtml(t('management.conflict.message'))}</p>
     <p class="mgmt-conflict-id"><code>${escapeHtml(`${pkg.solution_id}: ${pkg.name ?? ''}`)}</code></p>`,
    `<button type="button" class="btn btn-secondary" id="btn-conflict-cancel">${escapeHtml(t('management.conflict.cancel'))}</button>
     <button type="button" class="btn btn-secondary" id="btn-conflict-rename">${escapeHtml(t('management.conflict.rename'))}</button>
     <button type="button" class="btn btn-danger" id="btn-conflict-overwrite">${escapeHtml(t('management.conflict.overwrite'))}</button>`,
  );
  overlay.querySelector('#btn-conflict-cancel').addEventListener('click', closePageDialog);
  overlay.querySelector('#btn-conflict-rename').addEventListener('click', () => {
    closePageDialog();
    onChoice('cancel');
  });
  overlay.querySelector('#btn-conflict-overwrite').addEventListener('click', () => {
    closePageDialog();
    onChoice('overwrite');
  });
}

/**
 * Confirms the deletion of a solution.
 * @param {object} solution the list row
 * @param {(permanent: boolean) => Promise<void>} onConfirm runs the deletion and reports its
 *   outcome; the dialog closes when it has finished, whether it succeeded or not
 */
export function showDeleteDialog(solution, onConfirm) {
  const overlay = show(
    'delete-dialog',
    t('management.confirm.deleteTitle'),
    `<p>${escapeHtml(t('management.confirm.deleteMessage'))}</p>
     <p><code>${escapeHtml(`${solution.id}: ${getLocalizedField(solution, 'name')}`)}</code></p>
     <label class="flex items-center gap-2 text-sm"><input type="checkbox" id="delete-permanent">
       ${escapeHtml(t('management.confirm.deletePermanent'))}</label>`,
    `<button type="button" class="btn btn-secondary" id="btn-cancel-delete">${escapeHtml(t('management.actions.cancel'))}</button>
     <button type="button" class="btn btn-danger" id="btn-confirm-delete">${escapeHtml(t('management.actions.delete'))}</button>`,
  );
  overlay.querySelector('#btn-cancel-delete').addEventListener('click', closePageDialog);
  const confirm = overlay.querySelector('#btn-confirm-delete');
  confirm.addEventListener('click', async () => {
    confirm.disabled = true;
    confirm.innerHTML = `${spinner}<span>${escapeHtml(t('management.actions.delete'))}</span>`;
    try {
      await onConfirm(overlay.querySelector('#delete-permanent').checked);
    } finally {
      // A failure was reported by onConfirm; a dialog left open would only offer it again.
      if (overlay.isConnected) closePageDialog();
    }
  });
}
