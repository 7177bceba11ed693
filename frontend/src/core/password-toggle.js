/**
 * One document listener that shows and hides the password of any `.password-toggle`: the
 * field named by its `data-target-input`, else the input next to it.
 */
import { icons } from './icons.js';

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
}

export function installPasswordToggle(doc = document) {
  doc.addEventListener('click', onClick);
}
