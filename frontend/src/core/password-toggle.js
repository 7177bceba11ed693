/** One document listener that shows and hides the password of any `.password-toggle`. */
import { icons } from './icons.js';

function onClick(event) {
  const toggle = event.target.closest?.('.password-toggle');
  const input = toggle?.parentElement?.querySelector('input');
  if (!input) return;
  const reveal = input.type === 'password';
  input.type = reveal ? 'text' : 'password';
  toggle.innerHTML = reveal ? icons.eyeOff : icons.eye;
}

export function installPasswordToggle(doc = document) {
  doc.addEventListener('click', onClick);
}
