import { holdDialogFocus } from '../components/dialog-focus.js';

/**
 * Modal dialogs that return a promise of the user's answer. Default button labels are
 * fixed Chinese texts by design, not message keys.
 */
const OK_TEXT = '确定';
const CANCEL_TEXT = '取消';
// One dismiss function per open dialog: it closes the dialog with its cancel answer.
const openDialogs = new Set();
let dialogCount = 0;

function button(label, classes) {
  const el = document.createElement('button');
  el.type = 'button';
  el.className = `btn ${classes}`;
  el.textContent = label;
  return el;
}

/**
 * Builds and shows one dialog. `okAnswer` gives the OK button's answer, `cancelAnswer`
 * the Cancel button's; onEnter, onEscape and onOutside decide what keys and clicks beside
 * the dialog do. The dialog settles once; later events are ignored.
 */
function openDialog({
  message,
  okText,
  cancelText = null,
  input = null,
  okAnswer,
  cancelAnswer,
  onEnter,
  onEscape,
  onOutside,
}) {
  return new Promise((resolve) => {
    const overlay = document.createElement('div');
    overlay.className = 'confirm-overlay';
    const dialog = document.createElement('div');
    dialog.className = 'confirm-dialog';
    dialog.setAttribute('role', 'dialog');
    dialog.setAttribute('aria-modal', 'true');
    const text = document.createElement('p');
    text.id = `confirm-message-${++dialogCount}`;
    dialog.setAttribute('aria-labelledby', text.id);
    text.className = 'confirm-message';
    text.textContent = message;
    dialog.appendChild(text);

    let field = null;
    if (input) {
      field = document.createElement('input');
      field.type = 'text';
      field.className = 'confirm-input';
      field.value = input.defaultValue;
      dialog.appendChild(field);
    }

    const actions = document.createElement('div');
    actions.className = 'confirm-actions';
    const cancelButton = cancelText === null ? null : button(cancelText, 'btn-secondary confirm-cancel');
    const okButton = button(okText, 'btn-primary confirm-ok');
    if (cancelButton) actions.appendChild(cancelButton);
    actions.appendChild(okButton);
    dialog.appendChild(actions);
    overlay.appendChild(dialog);

    let settled = false;
    const close = (answer) => {
      if (settled) return;
      settled = true;
      openDialogs.delete(dismiss);
      document.removeEventListener('keydown', onKey);
      overlay.remove();
      focus.release();
      resolve(answer);
    };
    const dismiss = () => close(cancelAnswer);
    openDialogs.add(dismiss);
    const ctx = { close, field };

    function onKey(event) {
      if (event.key === 'Enter') onEnter(ctx, event);
    }

    okButton.addEventListener('click', () => close(okAnswer(ctx)));
    cancelButton?.addEventListener('click', () => close(cancelAnswer));
    overlay.addEventListener('click', (event) => {
      if (event.target === overlay) onOutside(ctx, event);
    });
    document.addEventListener('keydown', onKey);
    document.body.appendChild(overlay);

    const focus = holdDialogFocus(dialog, {
      initialFocus: field ?? okButton,
      onEscape: () => onEscape(ctx),
    });
    field?.select();
  });
}

/** Closes every open dialog as if cancelled (the page it asked for is gone). */
export function dismissAllDialogs() {
  for (const dismiss of [...openDialogs]) dismiss();
}

/**
 * @param {string} message
 * @param {{okText?: string}} [options]
 * @returns {Promise<void>} resolved when closed (OK, Escape, Enter or a click beside it)
 */
export function alertDialog(message, { okText = OK_TEXT } = {}) {
  const closeIt = ({ close }) => close(undefined);
  return openDialog({
    message,
    okText,
    okAnswer: () => undefined,
    onEnter: closeIt,
    onEscape: closeIt,
    onOutside: closeIt,
  });
}

/**
 * @param {string} message
 * @param {{okText?: string, cancelText?: string, strict?: boolean}} [options] strict ignores
 *   Escape and clicks beside the dialog
 * @returns {Promise<boolean>}
 */
export function confirmDialog(message, { okText = OK_TEXT, cancelText = CANCEL_TEXT, strict = false } = {}) {
  return openDialog({
    message,
    okText,
    cancelText,
    okAnswer: () => true,
    cancelAnswer: false,
    onEnter: ({ close }) => close(true),
    onEscape: ({ close }) => {
      if (!strict) close(false);
    },
    onOutside: ({ close }, event) => {
      if (strict) event.stopPropagation();
      else close(false);
    },
  });
}

/**
 * @param {string} message
 * @param {string} [defaultValue]
 * @param {{okText?: string, cancelText?: string}} [options]
 * @returns {Promise<string|null>} the entered text, or null when cancelled
 */
export function promptDialog(message, defaultValue = '', { okText = OK_TEXT, cancelText = CANCEL_TEXT } = {}) {
  return openDialog({
    message,
    okText,
    cancelText,
    input: { defaultValue },
    okAnswer: ({ field }) => field.value,
    cancelAnswer: null,
    // Enter on a focused button is that button's own click; only the input's Enter submits.
    onEnter: ({ close, field }, event) => {
      if (event.target === field) close(field.value);
    },
    onEscape: ({ close }) => close(null),
    onOutside: ({ close }) => close(null),
  });
}
