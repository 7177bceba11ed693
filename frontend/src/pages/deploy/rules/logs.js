/** Which log lines the compact view shows, and how progress frames read. */

const ALWAYS_SHOWN = new Set(['error', 'warning', 'success']);
const KEYWORDS = [
  'started deployment',
  'deployment completed',
  'pre-check',
  '检测',
  'completed',
  'failed',
  'passed',
  'flashing',
  '烧录',
  'uploading',
  'pulling',
  'starting service',
  'token',
  '令牌',
  'url:',
  '====',
];

/**
 * Lines of any other level (debug and the like) count as details: shown only in the
 * detailed view, also when they arrive, so that the count and the viewer agree.
 * @returns {boolean}
 */
export function passesLogFilter(entry, detailed) {
  if (detailed) return true;
  if (ALWAYS_SHOWN.has(entry.level)) return true;
  if (entry.level !== 'info') return false;
  const message = String(entry.message ?? '').toLowerCase();
  return KEYWORDS.some((keyword) => message.includes(keyword));
}

/** @returns {string} a step key as a title: "pull_images" → "Pull images"; empty gives '' */
export function humaniseStep(key) {
  const text = String(key ?? '')
    .replace(/[_-]+/g, ' ')
    .replace(/\s+/g, ' ')
    .trim();
  return text ? text[0].toUpperCase() + text.slice(1) : '';
}

/** @returns {number|null} a finite number clamped to 0…100, else null */
export function clampProgress(value) {
  if (typeof value !== 'number' || !Number.isFinite(value)) return null;
  return Math.min(100, Math.max(0, value));
}
