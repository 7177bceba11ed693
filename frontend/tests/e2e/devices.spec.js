/**
 * The devices page's remote mode against a real sshd on loopback, with the stand-in
 * `docker` (backend/tests/fixtures/docker-stand-in) on the remote side's PATH: connect,
 * see the app the stand-in reports, stop its container. The page always sends SSH port 22,
 * so the requests are sent on with the fixture's port; everything else reaches the real
 * backend unchanged.
 */
import assert from 'node:assert/strict';
import { chmodSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, afterEach, before, describe, test } from 'node:test';
import { eventually, launchBrowser, openApp, waitForShell } from './harness.js';
import { sshdUnavailable, startSshd } from './sshd.js';

const here = dirname(fileURLToPath(import.meta.url));
const STAND_IN = resolve(here, '..', '..', '..', 'backend', 'tests', 'fixtures', 'docker-stand-in');
const SOLUTION = 'mqtt_sensor_stack';
const CONTAINER = 'orvanta-mqtt-sensor-stack-mosquitto-1';
// name, project, solution, image, state, environment, volumes, image id, compose files,
// working directory, ports, created, service (the stand-in's container columns)
const CONTAINER_ROW = [
  CONTAINER,
  'orvanta-mqtt-sensor-stack',
  SOLUTION,
  'eclipse-mosquitto:2.0',
  'running',
  'MQTT_PORT=1883',
  '',
  'sha256:0',
  '',
  '',
  '0.0.0.0:1883:1883/tcp',
  '2026-01-01T00:00:00Z',
  'mosquitto',
].join('\t');

const unavailable = sshdUnavailable();
if (unavailable) console.log(`# skipping the remote devices test: ${unavailable}`);

let browser;
let sshd;
let state;
before(async () => {
  if (unavailable) return;
  state = mkdtempSync(join(tmpdir(), 'orvanta-docker-state-'));
  chmodSync(state, 0o777);
  // Written here, changed by the stand-in running as the test account.
  writeFileSync(join(state, 'containers'), `${CONTAINER_ROW}\n`, { mode: 0o666 });
  chmodSync(join(state, 'containers'), 0o666);
  sshd = await startSshd({ environment: { PATH: `${STAND_IN}:/usr/bin:/bin`, DOCKER_STAND_IN_STATE: state } });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await sshd?.stop();
  if (state) rmSync(state, { recursive: true, force: true });
});

let app;
afterEach(() => app?.context.close());

/** Sends the page's Docker requests on with the fixture's SSH port instead of 22. */
async function useFixturePort(page) {
  await page.route('**/api/docker-devices/**', (route) => {
    const body = route.request().postData();
    if (!body) return route.continue();
    const data = JSON.parse(body);
    const connection = data.connection ?? data;
    if (connection.port !== undefined) connection.port = sshd.port;
    return route.continue({ postData: JSON.stringify(data) });
  });
}

const containerState = () =>
  readFileSync(join(state, 'containers'), 'utf8')
    .split('\n')
    .find((line) => line.startsWith(`${CONTAINER}\t`))
    ?.split('\t')[4];

describe('devices page: a remote Docker device over a real sshd', { skip: unavailable ?? false }, () => {
  test('connecting lists the managed app, and Stop stops its container', async () => {
    app = await openApp(browser, { hash: '#/devices' });
    const { page } = app;
    await waitForShell(page);
    await useFixturePort(page);
    await page.locator('.device-mode-btn[data-mode="remote"]').click();
    await page.locator('#docker-host').fill(sshd.host);
    await page.locator('#docker-username').fill(sshd.user);
    await page.locator('#docker-password').fill(sshd.password);
    await page.locator('#docker-connect-btn').click();

    await eventually(
      async () => (await page.locator('#docker-connection-status').textContent()).includes('24.0.7'),
      true,
      {
        timeout: 15000,
        message: 'connection status',
      },
    );
    const memory = await page.evaluate(() => sessionStorage.getItem('docker_connection'));
    assert.deepEqual(JSON.parse(memory), { host: sshd.host, username: sshd.user });

    const card = page.locator(`.device-management-card[data-solution-id="${SOLUTION}"]`);
    await card.waitFor({ timeout: 15000 });
    assert.equal(await card.locator('.app-card-title').textContent(), 'MQTT Sensor Stack');
    assert.equal(await card.getAttribute('data-container-names'), CONTAINER);
    assert.match(await card.locator('.app-ports').textContent(), /0\.0\.0\.0:1883->1883\/tcp/);

    await card.locator('[data-action="stop"]').click();
    await eventually(containerState, 'exited', { timeout: 15000, message: 'container state' });
    await page
      .locator(`.device-management-card[data-solution-id="${SOLUTION}"] [data-action="start"]`)
      .waitFor({ timeout: 15000 });
    assert.deepEqual(app.pageErrors, []);
  });
});
