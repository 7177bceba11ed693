/**
 * Counts clicks that follow each other closely: every click restarts a timer that resets
 * the count, and reaching the target count fires the action (and resets the count).
 */
export const CLICKS_TO_TRIGGER = 5;
export const CLICK_RESET_MS = 3000;

/**
 * @param {() => void} onTrigger
 * @param {{target?: number, resetMs?: number, timers?: {set: Function, clear: Function}}} [options]
 * @returns {{click: () => void, count: () => number}}
 */
export function createClickCounter(
  onTrigger,
  { target = CLICKS_TO_TRIGGER, resetMs = CLICK_RESET_MS, timers = { set: setTimeout, clear: clearTimeout } } = {},
) {
  let count = 0;
  let timer = null;
  return {
    click() {
      count += 1;
      timers.clear(timer);
      timer = timers.set(() => {
        count = 0;
      }, resetMs);
      if (count >= target) {
        count = 0;
        onTrigger();
      }
    },
    count: () => count,
  };
}
