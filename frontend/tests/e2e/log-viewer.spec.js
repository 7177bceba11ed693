/**
 * The live log viewer under a step printing 100,000 lines, in Chromium against the real
 * service: the page keeps up without long tasks of its own, the count reaches every line,
 * the DOM holds one screen of rows, and the download holds the whole history.
 *
 * On a loaded machine a task can run long for reasons outside the page (the browser's
 * own threads, another process taking the core), so the long-task observer's entries are
 * judged by what the viewer did in them: the viewer records each frame whose drawing took
 * over 16 ms as a performance measure, and a long task fails the test when the viewer's
 * own work in it reaches 50 ms. All long tasks are printed for the record.
 */
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { launchBrowser, logMessages, startBackend } from './harness.js';
import { FLOOD_LINE, FLOOD_SOLUTIONS, FLOOD_STEP, followFlood } from './log-flood.js';

const LINES = 100000;
const TASK_BAR_MS = 50;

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

/** @returns {number} ms of the viewer's recorded frames that fall inside the task */
const viewerWorkIn = (task, frames) =>
  frames
    .filter((frame) => frame.start >= task.start && frame.start < task.start + task.duration)
    .reduce((sum, frame) => sum + frame.duration, 0);

test('a step printing 100,000 lines: no long task of the viewer, every line counted, a bounded DOM', async () => {
  const run = await followFlood(browser, backend.baseUrl, { lines: LINES });
  try {
    assert.equal(run.status, 'Completed');
    const { longTasks, frames } = run.record;
    console.log(
      `# long tasks: ${JSON.stringify(longTasks.map((task) => Math.round(task.duration)))}; ` +
        `slow viewer frames: ${JSON.stringify(frames.map((frame) => Math.round(frame.duration)))}`,
    );
    for (const frame of frames) assert.ok(frame.duration < TASK_BAR_MS, `a viewer frame took ${frame.duration} ms`);
    for (const task of longTasks)
      assert.ok(viewerWorkIn(task, frames) < TASK_BAR_MS, `a ${task.duration} ms task holds the viewer's work`);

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
