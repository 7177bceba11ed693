/**
 * Overlays that belong to the page on screen: page modals in `#modal-container`, the
 * dialogs of dialogs.js and the viewers pages append to the body. They are closed when
 * the user moves to another page (links, Back or Forward), so that none acts on a page
 * that is no longer shown.
 */
import { dismissAllDialogs } from './dialogs.js';

const closers = new Set();

/**
 * Registers what closes an overlay of a page and forgets its state.
 * @param {() => void} close
 * @returns {() => void} unregisters it
 */
export function closeOnPageChange(close) {
  closers.add(close);
  return () => closers.delete(close);
}

/** Closes every page overlay. */
export function closePageOverlays(doc = document) {
  for (const close of [...closers]) {
    try {
      close();
    } catch (err) {
      console.error('[Overlays] closing failed:', err);
    }
  }
  const container = doc.getElementById('modal-container');
  if (container) container.innerHTML = '';
  dismissAllDialogs();
}
