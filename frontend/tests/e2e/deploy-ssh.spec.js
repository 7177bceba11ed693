/**
 * The SSH sample against a real OpenSSH server on loopback: the connection form's checks,
 * the connection test, and an installation and removal that run over SSH.
 */
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, afterEach, before, describe, test } from 'node:test';
import { eventually, launchBrowser, logMessages, openApp, waitForShell } from './harness.js';
import { sshdUnavailable, startSshd } from './sshd.js';

const STEP = 'install_monitor';
const REMOVAL = 'remove_monitor';
const DEPLOY_TIMEOUT_MS = 60000;
const unavailable = sshdUnavailable();
if (unavailable) console.log(`# skipping the SSH browser tests: ${unavailable}`);

let browser;
let sshd;
before(async () => {
  if (unavailable) return;
  sshd = await startSshd();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await sshd?.stop();
});

let app;
afterEach(() => app?.context.close());

async function openDeploy() {
  app = await openApp(browser, { hash: '#/deploy/remote_system_monitor' });
  await waitForShell(app.page);
  await app.page.locator('.deploy-section').first().waitFor();
  return app.page;
}

const text = (page, selector) => page.locator(selector).textContent();
const toastTexts = (page) => page.locator('.toast').allTextContents();
const focusedId = (page) => page.evaluate(() => document.activeElement?.id);
const monitorDir = () => join(sshd.home, '.local', 'share', 'orvanta-sysmon');

async function fillSshForm(page, stepId, password) {
  await page.locator(`#ssh-host-${stepId}`).fill(sshd.host);
  await page.locator(`#ssh-port-${stepId}`).fill(String(sshd.port));
  await page.locator(`#ssh-user-${stepId}`).fill(sshd.user);
  await page.locator(`#ssh-pass-${stepId}`).fill(password);
}

/** Stops a monitor a failed test left running on the test account (by its recorded pid). */
function stopLeftoverMonitor() {
  const pidFile = join(monitorDir(), 'sysmon.pid');
  if (!existsSync(pidFile)) return;
  const pid = Number(readFileSync(pidFile, 'utf8').trim());
  if (!Number.isInteger(pid) || pid <= 0) return;
  try {
    if (readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('sysmon.sh')) process.kill(pid, 'SIGTERM');
  } catch {
    // already gone
  }
}

describe('deploy page: SSH sample against a real sshd', { skip: unavailable ?? false }, () => {
  after(() => sshd && stopLeftoverMonitor());

  test('an empty password is refused with focus; the connection test tells a wrong password from the right one', async () => {
    const page = await openDeploy();
    let started = 0;
    page.on('request', (request) => request.url().endsWith('/api/deployments/start') && (started += 1));

    await fillSshForm(page, STEP, '');
    await page.locator(`#deploy-btn-${STEP}`).click();
    await eventually(() => focusedId(page), `ssh-pass-${STEP}`, { message: 'focus' });
    assert.ok((await toastTexts(page)).includes('Please enter the SSH password'));

    await page.locator(`#ssh-pass-${STEP}`).fill(`${sshd.password}-wrong`);
    await page.locator(`#test-ssh-${STEP}`).click();
    await eventually(
      async () => (await toastTexts(page)).some((t) => /^Error: .*Authentication failed/.test(t)),
      true,
      {
        timeout: 15000,
        message: 'wrong password toast',
      },
    );
    assert.equal(await text(page, `#test-ssh-${STEP}`), 'Test Connection');
    assert.ok(!(await toastTexts(page)).includes('Success'));

    await page.locator(`#ssh-pass-${STEP}`).fill(sshd.password);
    await page.locator(`#test-ssh-${STEP}`).click();
    await eventually(async () => (await toastTexts(page)).includes('Success'), true, {
      timeout: 15000,
      message: 'success toast',
    });
    assert.equal(started, 0);
    assert.deepEqual(app.pageErrors, []);
  });

  test('installs the monitor over SSH with live logs, then removes it again', async () => {
    const page = await openDeploy();
    await fillSshForm(page, STEP, sshd.password);
    await page.locator(`#input-${STEP}-interval_seconds`).selectOption('10');
    await page.locator(`#deploy-btn-${STEP}`).click();
    await eventually(() => text(page, `#status-${STEP}`), 'Completed', {
      timeout: DEPLOY_TIMEOUT_MS,
      message: 'status',
    });

    assert.equal(await text(page, `#progress-value-${STEP}`), '100%');
    const messages = await logMessages(page, STEP);
    const logs = messages.join('\n');
    assert.match(logs, /Starting service: /);
    assert.match(logs, /Completed/);
    assert.doesNotMatch(logs, new RegExp(sshd.password));
    // The detailed view counts every line of the history.
    await page.locator(`#detailed-logs-${STEP}`).check();
    await eventually(async () => Number(await text(page, `#logs-count-${STEP}`)), messages.length, {
      message: 'count',
    });
    // The chosen interval reached the machine, and the monitor writes its figures there.
    assert.match(readFileSync(join(monitorDir(), 'sysmon.conf'), 'utf8'), /^INTERVAL=10$/m);
    assert.match(readFileSync(join(monitorDir(), 'metrics.csv'), 'utf8'), /^time,load1/);
    assert.match(await page.locator('#content-check_monitor').getAttribute('class'), /expanded/);

    await page.locator('#deploy-btn-check_monitor').click();
    await eventually(() => page.locator('#post-deployment-container .post-deployment').count(), 1, {
      message: 'post-deployment block',
    });
    assert.match(await text(page, '#post-deployment-container'), /Deployment Complete[\s\S]*metrics\.csv/);

    // Marking the check done opens the optional removal next.
    assert.match(await page.locator(`#content-${REMOVAL}`).getAttribute('class'), /expanded/);
    await fillSshForm(page, REMOVAL, sshd.password);
    await page.locator(`#deploy-btn-${REMOVAL}`).click();
    await eventually(() => text(page, `#status-${REMOVAL}`), 'Completed', {
      timeout: DEPLOY_TIMEOUT_MS,
      message: 'removal',
    });
    assert.equal(existsSync(monitorDir()), false);
    assert.deepEqual(app.pageErrors, []);
  });
});
