/**
 * Browser tests of the deployment history and of the devices page's local Docker check,
 * against a real backend of their own: the history comes from real local deployments
 * (the sample dashboard's harmless remove step, with its data directory in a temporary
 * place), and the backend's PATH has no running Docker (at most Debian's client, no engine).
 */
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, afterEach, before, describe, test } from 'node:test';
import { eventually, launchBrowser, openApp, startBackend, waitForShell } from './harness.js';

const SOLUTION = 'local_web_dashboard';
const STEP = 'remove_dashboard';
const BACKEND_PATH = '/usr/bin:/bin';

let browser;
let backend;
let xdgHome;
before(async () => {
  browser = await launchBrowser();
  xdgHome = mkdtempSync(join(tmpdir(), 'orvanta-e2e-xdg-'));
  backend = await startBackend({ env: { XDG_DATA_HOME: xdgHome, PATH: BACKEND_PATH } });
});
after(async () => {
  await browser?.close();
  await backend?.stop();
  if (xdgHome) rmSync(xdgHome, { recursive: true, force: true });
});

let app;
afterEach(() => app?.context.close());

async function open(hash) {
  app = await openApp(browser, { hash, base: backend.baseUrl });
  await waitForShell(app.page);
  return app.page;
}

const api = (path, init) => fetch(`${backend.baseUrl}/api${path}`, init).then((r) => r.json());

/** Runs one real local deployment and waits until the backend records its end. */
async function deployOnce() {
  const { deployment_id: id } = await api('/deployments/start', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ solution_id: SOLUTION, preset_id: 'desktop', selected_devices: [STEP] }),
  });
  assert.ok(id, 'deployment started');
  await eventually(async () => (await api(`/deployments/${id}`)).status, 'completed', { timeout: 15000 });
  return id;
}

const texts = (page, selector) => page.locator(selector).allTextContents();

describe('deployments page', () => {
  test('an empty history shows the empty state and zero counters', async () => {
    const page = await open('#/deployments');
    await page.locator('#deployments-list .empty-state-title').waitFor();
    assert.equal(await page.locator('#deployments-list .empty-state-title').textContent(), 'No deployments yet');
    assert.deepEqual(
      await Promise.all(['#stat-total', '#stat-success', '#stat-failed'].map((s) => page.locator(s).textContent())),
      ['0', '0', '0'],
    );
    assert.deepEqual(app.pageErrors, []);
  });

  test('three runs of one day fold into a group; a deleted run is gone from the backend too', async () => {
    const ids = [await deployOnce(), await deployOnce(), await deployOnce()];
    const page = await open('#/deployments');
    const group = page.locator('.deployment-group');
    await group.waitFor();
    assert.equal(await page.locator('#stat-total').textContent(), '3');
    assert.equal((await group.locator('.deployment-group-count').textContent()).trim(), '3 times');
    const badge = group.locator('.deployment-record-controls .status-badge').first();
    assert.equal(await badge.textContent(), '3/3');
    assert.match(await badge.getAttribute('class'), /\bready\b/);

    await group.locator('.deployment-group-expand').click();
    const children = await page
      .locator('.deployment-child-card')
      .evaluateAll((cards) => cards.map((c) => c.dataset.deploymentId));
    assert.deepEqual(children, [...ids].reverse(), 'newest first');

    const newest = page.locator(`.deployment-child-card[data-deployment-id="${ids[2]}"]`);
    await newest.locator('.deployment-record-expand').click();
    assert.deepEqual(await texts(page, `#steps-${ids[2]} .step-item.completed .step-status-label`), ['Done']);

    await newest.locator('.deployment-record-delete').click();
    await page.locator('.confirm-ok').click();
    await newest.waitFor({ state: 'detached' });
    assert.equal(await page.locator('.deployment-child-card').count(), 2);
    const remaining = (await api('/deployments')).map((r) => r.id);
    assert.deepEqual(remaining.sort(), ids.slice(0, 2).sort());

    await page.reload();
    await waitForShell(page);
    await eventually(() => page.locator('.deployment-group-count').textContent(), '2 times', { message: 'group' });
    assert.deepEqual(app.pageErrors, []);
  });
});

describe('devices page', () => {
  test('without Docker the local mode says so readably and asks nothing more of the engine', async (t) => {
    const docker = (...args) => spawnSync('docker', args, { env: { PATH: BACKEND_PATH } }).status === 0;
    if (docker('version', '--format', '{{.Server.Version}}')) return t.skip('a Docker engine runs on this machine');
    const page = await open('#/devices');
    const badge = page.locator('#local-docker-status .status-badge.failed');
    await badge.waitFor();
    assert.equal((await badge.textContent()).trim(), 'Docker not available');
    // A machine with Docker's client but no running engine is told how to start it.
    const clientInstalled = docker('--version');
    assert.equal(
      await page.locator('#devices-list .empty-state-text').textContent(),
      clientInstalled
        ? 'Docker is installed but not running — start it with "sudo systemctl start docker".'
        : 'Please install Docker to manage local containers',
    );
    // Clean-up without a target opens no dialog.
    await page.locator('#prune-images-btn').click();
    assert.equal(await page.locator('#prune-images-modal').isHidden(), true);

    // Remote mode asks to connect first and pre-fills the default user name.
    await page.locator('.device-mode-btn[data-mode="remote"]').click();
    assert.equal(await page.locator('#devices-list .empty-state-title').textContent(), 'Connect to a device first');
    assert.equal(await page.locator('#docker-username').inputValue(), 'talvix');
    assert.deepEqual(app.pageErrors, []);
  });
});
