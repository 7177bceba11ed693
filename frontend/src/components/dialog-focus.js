/**
 * Keyboard and focus behaviour shared by every modal dialog: focus moves into the dialog,
 * Tab and Shift+Tab stay inside it, Escape closes it, and focus returns to the control
 * that opened it. Dialogs stack: only the topmost one answers keys, so a dialog opened
 * inside another (nested editors, confirmations) closes first. A dialog removed from the
 * page by any path (its own buttons, a page change) gives focus back the same way, and one
 * redrawn in place (a language switch) gets focus again instead of leaving it on the body.
 */
const FOCUSABLE = [
  'a[href]',
  'button:not([disabled])',
  'input:not([disabled]):not([type="hidden"])',
  'select:not([disabled])',
  'textarea:not([disabled])',
  'iframe',
  '[tabindex]:not([tabindex="-1"])',
  '[contenteditable="true"]',
].join(',');

const stack = [];

// Browsers without checkVisibility (and test DOMs without layout) count every control.
function isShown(el) {
  return el.checkVisibility?.({ visibilityProperty: true }) ?? true;
}

/** The controls inside `root` that Tab reaches, in document order. */
export function focusableIn(root) {
  return [...root.querySelectorAll(FOCUSABLE)].filter(isShown);
}

function focusFirst(root, initialFocus) {
  const chosen = typeof initialFocus === 'string' ? root.querySelector(initialFocus) : initialFocus;
  const target = chosen ?? focusableIn(root)[0];
  if (target) {
    target.focus();
    return;
  }
  // Nothing to focus inside: the dialog itself takes focus so Escape and reading still work.
  if (!root.hasAttribute('tabindex')) root.setAttribute('tabindex', '-1');
  root.focus();
}

function trapTab(root, event) {
  const items = focusableIn(root);
  if (items.length === 0) {
    event.preventDefault();
    return;
  }
  const first = items[0];
  const last = items[items.length - 1];
  const active = document.activeElement;
  const outside = !root.contains(active);
  if (event.shiftKey && (active === first || outside)) {
    event.preventDefault();
    last.focus();
  } else if (!event.shiftKey && (active === last || outside)) {
    event.preventDefault();
    first.focus();
  }
}

function onKeydown(event) {
  // Dialogs removed since the last change notice no longer take part.
  while (stack.length > 0 && !stack[stack.length - 1].root()?.isConnected) stack.pop();
  const top = stack[stack.length - 1];
  if (!top) return;
  const root = top.root();
  if (event.key === 'Tab') trapTab(root, event);
  else if (event.key === 'Escape' && top.onEscape) {
    event.preventDefault();
    event.stopImmediatePropagation();
    top.onEscape();
  }
}

/**
 * Takes over focus for an open dialog.
 * @param {HTMLElement|(() => HTMLElement|null)} dialog the dialog element, or a function
 *   returning it when the dialog is redrawn in place (e.g. after a language switch)
 * @param {{onEscape?: () => void, initialFocus?: string|HTMLElement}} [options] onEscape
 *   closes the dialog (leave it out where Escape must not close it)
 * @returns {{release: () => void, refocus: () => void}} release on close (returns focus
 *   to the opener); refocus after a redraw that lost the focused element
 */
export function holdDialogFocus(dialog, { onEscape, initialFocus } = {}) {
  const root = typeof dialog === 'function' ? dialog : () => dialog;
  const opener = document.activeElement;
  const entry = { root, onEscape };
  if (stack.length === 0) document.addEventListener('keydown', onKeydown, true);
  stack.push(entry);
  const element = root();
  if (element) focusFirst(element, initialFocus);
  let released = false;
  const watcher = new MutationObserver(() => {
    const current = root();
    if (!current?.isConnected) handle.release();
    else if (stack[stack.length - 1] === entry) handle.refocus();
  });
  watcher.observe(document.body, { childList: true, subtree: true });
  const handle = {
    release() {
      if (released) return;
      released = true;
      watcher.disconnect();
      const index = stack.indexOf(entry);
      if (index !== -1) stack.splice(index, 1);
      if (stack.length === 0) document.removeEventListener('keydown', onKeydown, true);
      // Only a focus this dialog held or lost is moved: a dialog that replaced this one
      // keeps its own. Back to the opener when it still exists; else to the dialog below.
      const active = document.activeElement;
      const current = root();
      const lost = !active || active === document.body || (current?.isConnected && current.contains(active));
      if (!lost) return;
      if (opener?.isConnected && typeof opener.focus === 'function' && opener !== document.body) opener.focus();
      else {
        const below = stack[stack.length - 1]?.root();
        if (below?.isConnected) focusFirst(below);
      }
    },
    refocus() {
      const current = root();
      const active = document.activeElement;
      // Only a lost focus is taken back; focus the user moved elsewhere on purpose stays.
      if (current?.isConnected && (!active || active === document.body)) focusFirst(current, initialFocus);
    },
  };
  return handle;
}
