/** Puts a button into its working state and hands back the way to restore it. */
import { escapeHtml } from '../../core/escape.js';

/**
 * @param {HTMLButtonElement|null} button
 * @param {string} [text] shown beside the spinner
 * @returns {() => void} restores the button's previous content and enabled state
 */
export function setBusy(button, text = '') {
  if (!button) return () => {};
  const previous = button.innerHTML;
  const wasDisabled = button.disabled;
  button.disabled = true;
  button.innerHTML = `<span class="spinner spinner-sm"></span>${text ? `<span>${escapeHtml(text)}</span>` : ''}`;
  return () => {
    button.innerHTML = previous;
    button.disabled = wasDisabled;
  };
}
