/** `window.__downloadAsset`: downloads linked from solution content and manual exports. */
import { isCancelled, saveInBrowser, saveThroughHost } from './file-save.js';
import { isHostMode } from './host.js';
import { openExternal } from './shell-bridge.js';

/** @returns {string} the given name, else the URL's last path segment, else "download" */
export function downloadFileName(url, fileName) {
  if (fileName) return fileName;
  const path = String(url).split(/[?#]/)[0];
  return path.split('/').pop() || 'download';
}

/**
 * Fetches the URL and saves it; on any failure the URL is opened in the browser instead.
 * @param {string} url
 * @param {string} [fileName]
 */
export async function downloadAsset(url, fileName) {
  const name = downloadFileName(url, fileName);
  try {
    const response = await fetch(url);
    if (!response.ok) throw new Error(`Download failed: ${response.status}`);
    const blob = await response.blob();
    if (!isHostMode) {
      saveInBrowser(name, blob);
      return;
    }
    try {
      await saveThroughHost(name, blob);
    } catch (reason) {
      if (!isCancelled(reason)) console.error('Save dialog error:', reason);
    }
  } catch (err) {
    console.error('Download error:', err);
    // Asset URLs are relative in the browser; the browser opens them as full addresses.
    await openExternal(new URL(url, window.location.href).href);
  }
}

/** Makes the helper reachable from markup rendered out of solution content. */
export function installDownloadHelper() {
  window.__downloadAsset = downloadAsset;
}
