/**
 * One document listener that shows and hides the password of any `.password-toggle`: the
 * field named by its `data-target-input`, else the input next to it.
 */
import { t } from './i18n.js';
import { icons } from './icons.js';

/** The name and pressed state of a show/hide button whose password is `revealed` or not. */
export function passwordToggleAttributes(revealed) {
  return { 'aria-label': t(revealed ? 'a11y.hidePassword' : 'a11y.showPassword'), 'aria-pressed': String(revealed) };
}

/** Gives a show/hide button the name and state for its password being shown or not. */
export function markPasswordToggle(toggle, revealed) {
  for (const [name, value] of Object.entries(passwordToggleAttributes(revealed))) toggle.setAttribute(name, value);
}

/** The attributes of a show/hide button for a hidden password, as markup. */
export function passwordToggleMarkupAttributes() {
  return Object.entries(passwordToggleAttributes(false))
    .map(([name, value]) => `${name}="${value}"`)
    .join(' ');
}

function onClick(event) {
  const toggle = event.target.closest?.('.password-toggle');
  if (!toggle) return;
  const targetId = toggle.dataset.targetInput;
  const input = targetId ? toggle.ownerDocument.getElementById(targetId) : toggle.parentElement?.querySelector('input');
  if (!input) return;
  const reveal = input.type === 'password';
  input.type = reveal ? 'text' : 'password';
  toggle.innerHTML = reveal ? icons.eyeOff : icons.eye;
  toggle.classList.toggle('visible', reveal);
  markPasswordToggle(toggle, reveal);
}

export function installPasswordToggle(doc = document) {
  doc.addEventListener('click', onClick);
}
