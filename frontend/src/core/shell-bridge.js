/** External links and the clipboard, through the host when there is one. */
import { hostBridge, isHostMode } from './host.js';

/**
 * Opens a URL in the system's browser.
 * @returns {Promise<boolean>} true when the host opened it; false when the page did
 */
export async function openExternal(url) {
  if (isHostMode) {
    try {
      await hostBridge().shell.open(url);
      return true;
    } catch (err) {
      console.warn('Host shell open failed:', err);
    }
  }
  window.open(url, '_blank', 'noopener,noreferrer');
  return false;
}

/** @returns {Promise<boolean>} true when the text reached the clipboard */
export async function copyToClipboard(text) {
  try {
    if (isHostMode) await hostBridge().clipboard.writeText(text);
    else await navigator.clipboard.writeText(text);
    return true;
  } catch (err) {
    console.error('Clipboard write failed:', err);
    return false;
  }
}
