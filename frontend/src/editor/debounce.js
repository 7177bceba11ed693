/**
 * Debounced savers of the content editor. A saver runs 300 ms after its last call. Calls
 * within that window are merged, not dropped: YAML patches from two fields are combined
 * into one patch, so both edits land.
 */
export const SAVE_DELAY_MS = 300;

// Savers with a pending value, so that leaving the editor can save them first (Exit) or
// drop them (Discard) instead of racing the page's reload.
const waiting = new Set();

/** Runs every pending save now. */
export const flushAllSavers = () => Promise.all([...waiting].map((saver) => saver.flush()));

/** Drops every pending save. */
export function cancelAllSavers() {
  for (const saver of [...waiting]) saver.cancel();
}

const isPlainObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

/**
 * Combines two partial patches: objects merge key by key, anything else (texts, arrays,
 * which the page always sends whole) takes the later value.
 * @returns {object} a new object; neither argument is changed
 */
export function mergePatches(earlier, later) {
  if (!isPlainObject(earlier) || !isPlainObject(later)) return structuredClone(later);
  const merged = structuredClone(earlier);
  for (const [key, value] of Object.entries(later)) {
    merged[key] = key in merged ? mergePatches(merged[key], value) : structuredClone(value);
  }
  return merged;
}

/**
 * @param {(value: any) => Promise<any>} save called with the combined value
 * @param {{merge?: (earlier: any, later: any) => any, wait?: number, label?: string}} [options]
 *   without `merge` only the latest value is saved
 * @returns {{(value: any): void, flush: () => Promise<void>, cancel: () => void}}
 */
export function debouncedSaver(save, { merge = (_, later) => later, wait = SAVE_DELAY_MS } = {}) {
  let pending;
  let hasPending = false;
  let timer = null;
  const run = async () => {
    timer = null;
    waiting.delete(saver);
    if (!hasPending) return;
    const value = pending;
    hasPending = false;
    pending = undefined;
    try {
      await save(value);
    } catch (error) {
      console.error('autosave failed', error);
    }
  };
  const saver = (value) => {
    pending = hasPending ? merge(pending, value) : value;
    hasPending = true;
    waiting.add(saver);
    clearTimeout(timer);
    timer = setTimeout(run, wait);
  };
  saver.flush = () => {
    clearTimeout(timer);
    return run();
  };
  saver.cancel = () => {
    waiting.delete(saver);
    clearTimeout(timer);
    timer = null;
    hasPending = false;
    pending = undefined;
  };
  return saver;
}
