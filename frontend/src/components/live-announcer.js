/**
 * One polite live region for status changes that happen away from the focus (a
 * deployment step finishing, a run failing): screen readers read each announcement once.
 * The region is put on the page empty, before the first message, as late regions are
 * not read.
 */
let region = null;

/** Puts the (empty) region on the page; called at start-up and before each message. */
export function attachAnnouncer(doc = document) {
  if (region?.isConnected) return region;
  region = doc.createElement('div');
  region.id = 'live-announcer';
  region.className = 'visually-hidden';
  region.setAttribute('role', 'status');
  region.setAttribute('aria-live', 'polite');
  doc.body.appendChild(region);
  return region;
}

/** Reads `message` out; the same message twice in a row is read twice. */
export function announce(message) {
  const target = attachAnnouncer();
  target.textContent = '';
  // A change in a later task is seen as new content even when the text repeats.
  setTimeout(() => {
    target.textContent = message;
  }, 50);
}
