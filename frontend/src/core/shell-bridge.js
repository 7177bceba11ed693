/** External links and the clipboard, through the host when there is one. */
import { hostBridge, isHostMode } from './host.js';
import { webUrl } from './links.js';

/**
 * Opens a web address in the system's browser; any other address is refused.
 * @returns {Promise<boolean>} true when the host opened it; false when the page did or
 *   the address was refused
 */
export async function openExternal(url) {
  const address = webUrl(url);
  if (!address) {
    console.warn('[Links] Not a web address, not opened:', url);
    return false;
  }
  if (isHostMode) {
    try {
      await hostBridge().shell.open(address);
      return true;
    } catch (err) {
      console.warn('Host shell open failed:', err);
    }
  }
  window.open(address, '_blank', 'noopener,noreferrer');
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
