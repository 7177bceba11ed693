/**
 * The live log viewer under a step printing 100,000 lines, in Chromium against the real
 * service: the count reaches every line, the DOM holds one screen of rows, and the view
 * follows to the last line.
 *
 * How fast it keeps up (lines/s, long tasks, the viewer's slowest frame) depends on the
 * machine and its load, so it is judged by bench/log_viewer.sh, not here; the long tasks
 * and slow frames seen are printed for the record only.
 */
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { launchBrowser, logMessages, startBackend } from './harness.js';
import { FLOOD_LINE, FLOOD_SOLUTIONS, FLOOD_STEP, followFlood } from './log-flood.js';

const LINES = 100000;

let browser;
let backend;
before(async () => {
  backend = await startBackend({ solutionsDir: FLOOD_SOLUTIONS });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await backend?.stop();
});

test('a step printing 100,000 lines: every line counted, a bounded DOM, the end followed', async () => {
  const run = await followFlood(browser, backend.baseUrl, { lines: LINES });
  try {
    assert.equal(run.status, 'Completed');
    const { longTasks, frames } = run.record;
    console.log(
      `# long tasks: ${JSON.stringify(longTasks.map((task) => Math.round(task.duration)))}; ` +
        `slow viewer frames: ${JSON.stringify(frames.map((frame) => Math.round(frame.duration)))}`,
    );

    // The detailed view counts every line: the script's and the service's own.
    const messages = await logMessages(run.page, FLOOD_STEP);
    assert.equal(run.count, messages.length);
    const numbers = messages.map((message) => FLOOD_LINE.exec(message)).filter(Boolean);
    assert.equal(numbers.length, LINES);
    assert.equal(numbers.at(-1)[1], String(LINES).padStart(7, '0'));

    // One screen of rows and a margin, whatever the history holds.
    assert.ok(run.rows > 0 && run.rows <= 60, `${run.rows} rows in the DOM`);
    assert.ok(run.elements < 5000, `${run.elements} elements on the page`);
    // Followed to the end: the last line is on screen.
    const last = await run.page.locator(`#logs-viewer-${FLOOD_STEP} .log-viewer-row .msg`).last().textContent();
    assert.match(last, /Deployment completed|completed/i);
    assert.deepEqual(run.pageErrors, []);
  } finally {
    await run.context.close();
  }
});
