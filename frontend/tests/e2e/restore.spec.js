/**
 * Factory restore from the devices page: the Wardlet restored against the ESP32 ROM-loader
 * and Himax bootloader simulators (paired as one USB device), the Oculet camera reset over
 * SSH on the real sshd fixture, the enabling rule, a failing restore's error toast, and a
 * running restore picked up again after the user left the page.
 */
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';
import { eventually, launchBrowser, openApp, startBackend, waitForShell } from './harness.js';
import { startSshd, sshdUnavailable } from './sshd.js';

const FRONTEND = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
const PROFILES = resolve(FRONTEND, '..', 'restore_profiles');
const SIMULATOR = join(dirname(resolve(FRONTEND, process.env.QUORVEX_BIN || '../build/quorvex')), 'serial-device-sim');

const scratch = mkdtempSync(join(tmpdir(), 'restore-e2e-'));
const runtimeDir = join(scratch, 'runtime');
const simulators = [];
let backend;
let browser;

/** Starts a simulator and resolves with its port once it printed "PORT <path>". */
function startSimulator(mode, options) {
  const child = spawn(SIMULATOR, [mode, ...options], {
    env: { ...process.env, XDG_RUNTIME_DIR: runtimeDir },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  simulators.push(child);
  return new Promise((resolvePort, reject) => {
    let output = '';
    child.stdout.on('data', (chunk) => {
      output += chunk;
      const match = /^PORT (\S+)\n/.exec(output);
      if (match) resolvePort(match[1]);
    });
    child.once('exit', () => reject(new Error(`${mode} simulator ended: ${output}`)));
  });
}

/** A Wardlet: both chips' simulators under one USB device name. */
async function startWardlet(name, { espOptions = [], dumpDir } = {}) {
  mkdirSync(dumpDir, { recursive: true });
  const esp = await startSimulator('esp32-rom', ['--usb-device', name, '--dump', dumpDir, ...espOptions]);
  const himax = await startSimulator('xmodem-boot', ['--usb-device', name, '--dump', join(dumpDir, 'we2.img')]);
  return { esp, himax };
}

before(async () => {
  assert.ok(existsSync(SIMULATOR), `serial-device-sim not built next to quorvex (${SIMULATOR})`);
  mkdirSync(runtimeDir, { mode: 0o700 });
  backend = await startBackend({ env: { XDG_RUNTIME_DIR: runtimeDir, QX_RESTORE_PROFILES_DIR: PROFILES } });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await backend?.stop();
  for (const child of simulators) if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
  rmSync(scratch, { recursive: true, force: true });
});

async function openRestore(locale = 'en-US') {
  const { page, context, pageErrors } = await openApp(browser, { hash: '#/devices', locale, base: backend.baseUrl });
  await waitForShell(page);
  await page.locator('.device-mode-btn[data-mode="embedded"]').click();
  await page.locator('#restore-section').waitFor({ state: 'visible' });
  return { page, context, pageErrors };
}

async function chooseDevice(page, id) {
  await page.locator(`.restore-device-option[data-device-id="${id}"]`).click();
}

async function choosePort(page, port) {
  await eventually(
    async () => {
      if ((await page.locator(`#restore-port-select option[value="${port}"]`).count()) === 0)
        await page.locator('#restore-refresh-ports').click();
      return page.locator(`#restore-port-select option[value="${port}"]`).count();
    },
    1,
    { timeout: 10000, message: `port ${port} offered` },
  );
  await page.locator('#restore-port-select').selectOption(port);
}

const toastText = (page) => page.locator('.toast').last().textContent();

describe('Wardlet restore over USB', () => {
  test('restores both chips from the Himax port and shows progress and logs', async () => {
    const dumpDir = join(scratch, 'wardlet-ok');
    const board = await startWardlet('wardlet-ok', { dumpDir });
    const { page, context, pageErrors } = await openRestore();
    await chooseDevice(page, 'quellon_wardlet');
    await eventually(() => page.locator('#restore-wardlet-config').isVisible(), true);
    await choosePort(page, board.himax);
    // The Himax port is marked as such.
    const label = await page.locator(`#restore-port-select option[value="${board.himax}"]`).textContent();
    assert.match(label, /\(Himax WE2\)/);
    assert.equal(await page.locator('#restore-start-btn').isEnabled(), true);

    await page.locator('#restore-start-btn').click();
    await eventually(() => page.locator('#restore-progress').isVisible(), true);
    assert.equal(await page.locator('#restore-start-btn').isDisabled(), true);
    await eventually(() => toastText(page), 'Device restored successfully', { timeout: 30000 });
    assert.equal(await page.locator('#restore-progress-percent').textContent(), '100%');
    assert.equal(await page.locator('#restore-start-btn').isEnabled(), true);
    const count = Number(await page.locator('#restore-logs-count').textContent());
    assert.ok(count > 3, `log entries: ${count}`);
    assert.equal(await page.locator('#restore-logs-viewer .deploy-log-entry').count(), count);
    const written = readFileSync(join(dumpDir, '0x10000.bin'));
    const image = readFileSync(join(PROFILES, 'quellon_wardlet', 'images', 'esp32_app.bin'));
    assert.ok(written.subarray(0, image.length).equals(image), 'the app image was written');
    assert.deepEqual(pageErrors, []);
    await context.close();
  });

  test('a restore refused for a wrong chip shows its error and re-enables the button', async () => {
    const board = await startWardlet('wardlet-wrong', {
      dumpDir: join(scratch, 'wardlet-wrong'),
      espOptions: ['--chip', 'esp32'],
    });
    const { page, context } = await openRestore();
    await chooseDevice(page, 'quellon_wardlet');
    await choosePort(page, board.himax);
    await page.locator('#restore-start-btn').click();
    await eventually(async () => /Wrong chip/.test(await toastText(page)), true, { timeout: 15000 });
    assert.equal(await page.locator('#restore-start-btn').isEnabled(), true);
    await context.close();
  });

  test('a restore still running when the user comes back is followed again', async () => {
    // A slow line keeps the flash running while the user is away.
    const board = await startWardlet('wardlet-slow', {
      dumpDir: join(scratch, 'wardlet-slow'),
      espOptions: ['--line-rate', '115200'],
    });
    const { page, context } = await openRestore();
    await chooseDevice(page, 'quellon_wardlet');
    await choosePort(page, board.himax);
    await page.locator('#restore-start-btn').click();
    await eventually(() => page.locator('#restore-progress').isVisible(), true);
    await page.evaluate(() => (location.hash = '#/deployments'));
    await page.locator('#restore-section').waitFor({ state: 'detached' });
    await page.evaluate(() => (location.hash = '#/devices'));
    await page.locator('.device-mode-btn[data-mode="embedded"]').click();
    // The section shows the running restore at once and keeps polling it to its end.
    await eventually(() => page.locator('#restore-progress').isVisible(), true);
    assert.equal(await page.locator('#restore-start-btn').isDisabled(), true);
    await eventually(() => toastText(page), 'Device restored successfully', { timeout: 30000 });
    await context.close();
  });
});

describe('Oculet reset over SSH', { skip: sshdUnavailable() ?? false }, () => {
  let sshd;
  before(async () => {
    sshd = await startSshd();
  });
  after(async () => {
    await sshd?.stop();
  });

  function prepareCamera() {
    const state = join(sshd.home, '.oculet');
    rmSync(state, { recursive: true, force: true });
    mkdirSync(join(state, 'factory'), { recursive: true });
    mkdirSync(join(state, 'user'), { recursive: true });
    writeFileSync(join(state, 'factory', 'camera.json'), '{"resolution": "1080p"}\n');
    writeFileSync(join(state, 'user', 'camera.json'), '{"resolution": "480p"}\n');
    writeFileSync(join(state, 'user', 'custom.json'), '{}\n');
    spawnSync('chown', ['-R', `${sshd.user}:`, state]);
    return state;
  }

  async function fillSsh(page, password) {
    await chooseDevice(page, 'oculet');
    await eventually(() => page.locator('#restore-oculet-config').isVisible(), true);
    assert.equal(await page.locator('#restore-host').inputValue(), '192.168.42.1');
    assert.equal(await page.locator('#restore-username').inputValue(), 'oculet');
    // Without a password the button stays disabled.
    assert.equal(await page.locator('#restore-start-btn').isDisabled(), true);
    await page.locator('#restore-host').fill('127.0.0.1');
    await page.locator('#restore-username').fill(sshd.user);
    await page.locator('#restore-password').fill(password);
    assert.equal(await page.locator('#restore-start-btn').isEnabled(), true);
  }

  test('resets the camera with the profile script; the password never shows', async () => {
    const state = prepareCamera();
    const { page, context } = await openRestore();
    // The sshd fixture listens on its own port: the API takes it, the page's form has none.
    await page.route('**/api/restore/start', (route) => {
      const body = JSON.parse(route.request().postData());
      body.connection.port = sshd.port;
      route.continue({ postData: JSON.stringify(body) });
    });
    await fillSsh(page, sshd.password);
    await page.locator('#restore-start-btn').click();
    await eventually(() => toastText(page), 'Device restored successfully', { timeout: 30000 });
    assert.equal(readFileSync(join(state, 'user', 'camera.json'), 'utf8'), '{"resolution": "1080p"}\n');
    assert.equal(existsSync(join(state, 'user', 'custom.json')), false);
    const logs = await page.locator('#restore-logs-viewer').textContent();
    assert.match(logs, /Factory settings restored/);
    assert.equal(logs.includes(sshd.password), false);
    await context.close();
  });

  test('a wrong password fails with a clear error', async () => {
    prepareCamera();
    const { page, context } = await openRestore();
    await page.route('**/api/restore/start', (route) => {
      const body = JSON.parse(route.request().postData());
      body.connection.port = sshd.port;
      route.continue({ postData: JSON.stringify(body) });
    });
    await fillSsh(page, 'not-the-password');
    await page.locator('#restore-start-btn').click();
    await eventually(async () => /SSH login refused/.test(await toastText(page)), true, { timeout: 30000 });
    assert.equal(await page.locator('#restore-start-btn').isEnabled(), true);
    await context.close();
  });
});
