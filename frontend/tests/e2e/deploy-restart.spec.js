/**
 * A deployment's log stream that drops because the service restarts mid-run: the page
 * says it reconnects, takes the replayed history without showing a line twice, and ends
 * the step the way the restarted service reports it.
 */
import assert from 'node:assert/strict';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, afterEach, before, describe, test } from 'node:test';
import { eventually, launchBrowser, logMessages, openApp, startBackend, waitForShell } from './harness.js';

const FIXTURES = join(dirname(fileURLToPath(import.meta.url)), 'fixtures', 'deploy-solutions');
const STEP = 'count_lines';
const LINE = /^==== line (\d+) of \d+$/;

let browser;
let backend;
before(async () => {
  backend = await startBackend({ solutionsDir: FIXTURES });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await backend?.stop();
});

let app;
afterEach(() => app?.context.close());

async function startSlowStep() {
  app = await openApp(browser, { hash: `#/deploy/fx_slow_script`, base: backend.baseUrl });
  const { page } = app;
  await waitForShell(page);
  await page.locator(`#deploy-btn-${STEP}`).click();
  await eventually(async () => (await shownLineNumbers(page)).length >= 4, true, {
    timeout: 15000,
    message: 'first lines',
  });
  return page;
}

const messages = (page) => logMessages(page, STEP);
const text = (page, selector) => page.locator(selector).textContent();

async function shownLineNumbers(page) {
  return (await messages(page))
    .map((message) => LINE.exec(message))
    .filter(Boolean)
    .map((match) => Number(match[1]));
}

/** The script's lines from the first on, each once, in order: nothing lost, nothing twice. */
function assertEachLineOnce(numbers) {
  assert.ok(numbers.length > 0, 'no script lines shown');
  assert.deepEqual(
    numbers,
    numbers.map((_, index) => index + 1),
  );
}

describe('deploy page: the service restarts while a step runs', () => {
  // A stopped service winds the step down and stores why; a crashed one marks the step
  // failed when it comes back and ends its stream with the reason.
  const cases = [
    {
      name: 'a graceful restart',
      signal: 'SIGTERM',
      downtimeMs: 0,
      reason: /^Deployment failed: .* was stopped because the service is shutting down$/,
    },
    // Down long enough that the first reconnection attempt fails too: still one notice.
    {
      name: 'a crash',
      signal: 'SIGKILL',
      downtimeMs: 1500,
      reason: /^Deployment failed: The service stopped while this deployment ran$/,
    },
  ];
  for (const { name, signal, downtimeMs, reason } of cases) {
    test(`after ${name} the stream reconnects, replays without duplicates and the step fails`, async () => {
      const page = await startSlowStep();
      const seenBefore = await shownLineNumbers(page);
      await backend.restart({ signal, downtimeMs });

      await eventually(() => text(page, `#status-${STEP}`), 'Failed', { timeout: 30000, message: 'status' });
      assert.equal((await text(page, `#deploy-btn-${STEP}`)).trim(), 'Retry');
      // The toast names the reason, as the progress bar does.
      const toasts = await page.locator('.toast').allTextContents();
      assert.ok(
        toasts.some(
          (toast) => toast.startsWith('Count lines: Failed: ') && reason.test(`Deployment failed: ${toast.slice(21)}`),
        ),
        JSON.stringify(toasts),
      );
      assert.equal(await text(page, `#progress-step-${STEP}`), 'Failed');
      // "reconnected" is an info line: only the detailed view shows it.
      await page.locator(`#detailed-logs-${STEP}`).check();
      const log = await messages(page);
      const outage = log.filter((message) => message.startsWith('Log stream disconnected'));
      assert.deepEqual(outage, ['Log stream disconnected, reconnecting (attempt 1)...'], JSON.stringify(log));
      assert.ok(log.indexOf('Log stream reconnected') > log.indexOf(outage[0]), JSON.stringify(log));
      const numbers = await shownLineNumbers(page);
      assertEachLineOnce(numbers);
      assert.ok(numbers.length >= seenBefore.length);
      assert.ok(
        log.some((message) => reason.test(message)),
        `no failure reason matching ${reason} in ${JSON.stringify(log)}`,
      );

      // The restarted service takes the step again; the new run starts with a clean log.
      await page.locator(`#input-${STEP}-line_count`).fill('3');
      await page.locator(`#deploy-btn-${STEP}`).click();
      await eventually(() => text(page, `#status-${STEP}`), 'Completed', { timeout: 30000, message: 'retry' });
      assert.deepEqual(await shownLineNumbers(page), [1, 2, 3]);
      assert.ok(!(await messages(page)).some((message) => message.startsWith('Log stream')));
      assert.deepEqual(app.pageErrors, []);
    });
  }
});
