/**
 * Dialogs opened inside the solution dialog (edit, view and upload of files). They live
 * in its `nested-dialog-container`; opening one replaces the one before.
 */
import { holdDialogFocus } from '../../components/dialog-focus.js';
import { escapeHtml } from '../../core/escape.js';
import { t } from '../../core/i18n.js';
import { Toast } from '../../core/toast.js';
import { attachFileDrop } from '../../editor/file-drop.js';
import { spinner } from './icons.js';

const container = () => document.getElementById('nested-dialog-container');
// Detaches what the open nested dialog attached outside its own elements (the host's drop event).
let detachOpen = null;
let focusHold = null;

export function closeNested() {
  detachOpen?.();
  detachOpen = null;
  const host = container();
  // Emptied first, so the released focus goes back to the opener, not into the old dialog.
  const hold = focusHold;
  focusHold = null;
  if (host) host.innerHTML = '';
  hold?.release();
}

/** Opens a nested dialog; a click on its backdrop closes it. */
function openNested(id, title, body, footer) {
  closeNested();
  const host = container();
  if (!host) return null;
  host.innerHTML = `<div class="dialog-overlay mgmt-nested-overlay" id="${id}">
    <div class="dialog mgmt-nested-dialog" role="dialog" aria-modal="true" aria-labelledby="${id}-title">
      <div class="modal-header"><h3 class="modal-title" id="${id}-title">${escapeHtml(title)}</h3></div>
      <div class="modal-body">${body}</div>
      <div class="modal-footer">${footer}</div>
    </div></div>`;
  const overlay = host.firstElementChild;
  overlay.addEventListener('click', (event) => {
    if (event.target === overlay) closeNested();
  });
  focusHold = holdDialogFocus(overlay.querySelector('.dialog'), { onEscape: closeNested });
  return overlay;
}

/** Runs `action` with the button disabled and a spinner; the error is re-thrown. */
export async function busy(button, action) {
  const html = button.innerHTML;
  button.disabled = true;
  button.innerHTML = `${spinner}<span>${escapeHtml(t('common.loading'))}</span>`;
  try {
    return await action();
  } finally {
    if (button.isConnected) {
      button.disabled = false;
      button.innerHTML = html;
    }
  }
}

/**
 * A text area dialog. Without `onSave` it is read-only with one close button.
 * @param {{id, title, text, rows, textareaId, cancelId, saveId, onSave?, closeId?}} options
 */
export function openTextDialog({ id, title, text, rows, textareaId, cancelId, saveId, closeId, onSave }) {
  // The dialog's title names the text area.
  const area = `<textarea id="${textareaId ?? `${id}-text`}" class="form-textarea mgmt-code" rows="${rows}" aria-labelledby="${id}-title"${onSave ? '' : ' readonly'}>${escapeHtml(text)}</textarea>`;
  const footer = onSave
    ? `<button type="button" class="btn btn-secondary" id="${cancelId}">${escapeHtml(t('management.actions.cancel'))}</button>
       <button type="button" class="btn btn-primary" id="${saveId}">${escapeHtml(t('management.actions.save'))}</button>`
    : `<button type="button" class="btn btn-secondary" id="${closeId}">${escapeHtml(t('management.actions.close'))}</button>`;
  const overlay = openNested(id, title, area, footer);
  if (!overlay) return;
  if (!onSave) {
    overlay.querySelector(`#${closeId}`).addEventListener('click', closeNested);
    return;
  }
  overlay.querySelector(`#${cancelId}`).addEventListener('click', closeNested);
  const save = overlay.querySelector(`#${saveId}`);
  save.addEventListener('click', () =>
    busy(save, () => onSave(overlay.querySelector('textarea').value)).catch(() => {}),
  );
}

/**
 * A file upload dialog: an optional path field and a drop/click area.
 * @param {{id, title, areaId, inputId, accept, pathId?, onUpload: (file, path) => Promise}} options
 */
export function openUploadDialog({ id, title, areaId, inputId, accept, pathId, onUpload }) {
  const pathField = pathId
    ? `<div class="form-group"><label class="form-label" for="${pathId}">${escapeHtml(t('management.files.path'))}</label>
        <input type="text" id="${pathId}" class="form-input" placeholder="gallery/image.png">
        <span class="form-hint">${escapeHtml(t('management.files.pathHint'))}</span></div>`
    : '';
  const body = `${pathField}
    <div class="mgmt-drop-area" id="${areaId}" tabindex="0">
      <span class="mgmt-drop-text">${escapeHtml(t('management.form.dropOrClick'))}</span>
      <input type="file" id="${inputId}" hidden${accept ? ` accept="${escapeHtml(accept)}"` : ''}>
    </div>`;
  const footer = `<button type="button" class="btn btn-secondary" id="btn-cancel-upload">${escapeHtml(t('management.actions.cancel'))}</button>
    <button type="button" class="btn btn-primary" id="btn-do-upload">${escapeHtml(t('management.files.upload'))}</button>`;
  const overlay = openNested(id, title, body, footer);
  if (!overlay) return;
  const area = overlay.querySelector(`#${areaId}`);
  const input = overlay.querySelector(`#${inputId}`);
  let chosen = null;
  const choose = (file) => {
    chosen = file;
    area.querySelector('.mgmt-drop-text').textContent = file.name;
  };
  area.addEventListener('click', () => input.click());
  input.addEventListener('change', () => input.files[0] && choose(input.files[0]));
  detachOpen = attachFileDrop(area, ({ files }) => choose(files[0]), {
    accept: accept ? accept.split(',').filter((item) => item.startsWith('.')) : undefined,
  });
  overlay.querySelector('#btn-cancel-upload').addEventListener('click', closeNested);
  const upload = overlay.querySelector('#btn-do-upload');
  upload.addEventListener('click', () => {
    const path = pathId ? overlay.querySelector(`#${pathId}`).value.trim() : '';
    if (!chosen || (pathId && !path)) {
      Toast.error(t('management.messages.requiredFields'));
      return;
    }
    busy(upload, () => onUpload(chosen, path)).catch(() => {});
  });
}
