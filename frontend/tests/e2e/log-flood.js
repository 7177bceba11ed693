/**
 * A step printing many lines, followed live on the deploy page in Chromium: shared by the
 * log viewer's browser test and its benchmark. The page records, from the click on
 * Deploy, every long task (Long Tasks API), every frame in which the viewer's own drawing
 * took long (its performance measures) and each change of the log count with its time.
 */
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { openApp, waitForShell } from './harness.js';

export const FLOOD_SOLUTIONS = join(dirname(fileURLToPath(import.meta.url)), 'fixtures', 'log-solutions');
export const FLOOD_STEP = 'flood';
export const FLOOD_LINE = /^flood line (\d{7}) /;
const VIEWER_FRAME = 'log-viewer:frame';

/** Starts the recorders in the page; they keep what they see in `window.floodRecord`. */
function installRecorders({ step, frameMeasure }) {
  const record = { longTasks: [], counts: [] };
  window.floodRecord = record;
  new PerformanceObserver((list) => {
    for (const task of list.getEntries()) record.longTasks.push({ start: task.startTime, duration: task.duration });
  }).observe({ type: 'longtask' });
  const count = document.getElementById(`logs-count-${step}`);
  new MutationObserver(() => record.counts.push({ at: performance.now(), count: Number(count.textContent) })).observe(
    count,
    { childList: true, characterData: true, subtree: true },
  );
  record.frames = () =>
    performance.getEntriesByName(frameMeasure).map((frame) => ({ start: frame.startTime, duration: frame.duration }));
}

/**
 * Opens the deploy page, turns on the detailed view, runs the step with `lines` lines and
 * waits for its end.
 * @returns {Promise<{page, pageErrors, record: {longTasks, counts, frames}, count: number,
 *   rows: number, elements: number, heapBytes: number}>}
 */
export async function followFlood(browser, baseUrl, { lines, timeout = 240000 }) {
  const app = await openApp(browser, { hash: '#/deploy/fx_log_flood', base: baseUrl });
  const { page } = app;
  await waitForShell(page);
  await page.locator(`#logs-toggle-${FLOOD_STEP}`).click();
  await page.locator(`#detailed-logs-${FLOOD_STEP}`).check();
  await page.locator(`#input-${FLOOD_STEP}-line_count`).fill(String(lines));
  await page.evaluate(installRecorders, { step: FLOOD_STEP, frameMeasure: VIEWER_FRAME });
  await page.locator(`#deploy-btn-${FLOOD_STEP}`).click();
  await page
    .locator(`#status-${FLOOD_STEP}`)
    .filter({ hasText: /Completed|Failed/ })
    .waitFor({ timeout });
  // The count is drawn with the frame after the last line.
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  const figures = await page.evaluate((step) => {
    const record = window.floodRecord;
    return {
      record: { longTasks: record.longTasks, counts: record.counts, frames: record.frames() },
      status: document.getElementById(`status-${step}`).textContent,
      count: Number(document.getElementById(`logs-count-${step}`).textContent),
      rows: document.querySelectorAll(`#logs-viewer-${step} .log-viewer-row`).length,
      elements: document.getElementsByTagName('*').length,
      heapBytes: performance.memory?.usedJSHeapSize ?? 0,
    };
  }, FLOOD_STEP);
  return { ...app, ...figures };
}

/** @returns {number} lines per second over the count changes from `from` lines on */
export function lineRate(counts, from) {
  const start = counts.find((change) => change.count >= from);
  const end = counts.at(-1);
  if (!start || !end || end.at <= start.at) return 0;
  return ((end.count - start.count) * 1000) / (end.at - start.at);
}
