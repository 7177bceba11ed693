/** Saving fetched bytes as a file: the host's save dialog, or a browser download. */
import { invokeHost, isHostMode } from './host.js';

const CHUNK = 0x8000;

/** @param {Uint8Array} bytes @returns {string} standard Base64 */
export function bytesToBase64(bytes) {
  let binary = '';
  for (let i = 0; i < bytes.length; i += CHUNK) {
    binary += String.fromCharCode(...bytes.subarray(i, i + CHUNK));
  }
  return btoa(binary);
}

/**
 * Asks the host to save the bytes through its native save dialog.
 * @returns {Promise<any>} rejects with "cancelled" when the user cancels
 */
export async function saveThroughHost(filename, blob) {
  const data = bytesToBase64(new Uint8Array(await blob.arrayBuffer()));
  return invokeHost('save_file_dialog', { filename, data });
}

/** Starts a browser download of the blob under the given name. */
export function saveInBrowser(filename, blob) {
  const url = URL.createObjectURL(blob);
  const link = document.createElement('a');
  link.href = url;
  link.download = filename;
  link.style.display = 'none';
  document.body.appendChild(link);
  link.click();
  // Give the browser a moment to start the download before the URL goes away.
  setTimeout(() => {
    URL.revokeObjectURL(url);
    link.remove();
  }, 200);
}

/** @returns {boolean} whether a host rejection means the user cancelled the dialog */
export const isCancelled = (reason) => String(reason?.message ?? reason) === 'cancelled';

/** Saves the blob: through the host's dialog in the desktop window, else as a download. */
export async function saveBlob(filename, blob) {
  if (!isHostMode) return saveInBrowser(filename, blob);
  try {
    await saveThroughHost(filename, blob);
  } catch (reason) {
    if (!isCancelled(reason)) throw reason;
  }
}
