/**
 * Focus mode opens the application on one solution instead of the catalogue. The user's
 * choice lives in localStorage; the backend's default comes from /api/health.
 */
const ID_KEY = 'focusSolutionId';
const ENABLED_KEY = 'focusModeEnabled';

let defaultFocusSolution = null;

function storage() {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

const read = (key) => storage()?.getItem(key) ?? null;

/** Stores the backend's default focus solution (none when falsy). */
export function setDefaultFocusSolution(id) {
  defaultFocusSolution = id || null;
}

/** @returns {string|null} the user's chosen focus solution, else the backend default */
export function getFocusSolutionId() {
  return read(ID_KEY) || defaultFocusSolution;
}

/** @returns {boolean} */
export function isFocusModeEnabled() {
  const enabled = read(ENABLED_KEY);
  if (enabled === 'true') return Boolean(getFocusSolutionId());
  if (enabled === 'false') return false;
  return Boolean(defaultFocusSolution);
}

/** Switches focus mode; disabling keeps the last chosen id. */
export function setFocusMode(enabled, id) {
  storage()?.setItem(ENABLED_KEY, enabled ? 'true' : 'false');
  if (id) storage()?.setItem(ID_KEY, id);
}
