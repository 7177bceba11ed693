/**
 * The serial tools of the deploy page against simulated serial devices, through the sample
 * solution serial_device_demo: its script starts the simulators (console, camera, face
 * database) on pseudo-terminals, which the port lists offer because the simulators announce
 * them. The serial wizard talks to the console and completes on its marker; the serial camera
 * shows frames with boxes, and the face database enrols, renames and deletes a face.
 */
import assert from 'node:assert/strict';
import { cpSync, existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';
import {
  eventually,
  launchBrowser,
  openApp,
  openStep,
  startBackend,
  stopRecordedProcesses,
  waitForShell,
} from './harness.js';

const FRONTEND = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
const SOLUTION = resolve(FRONTEND, '..', 'solutions', 'serial_device_demo');
const SIMULATOR = join(dirname(resolve(FRONTEND, process.env.QUORVEX_BIN || '../build/quorvex')), 'serial-device-sim');

const scratch = mkdtempSync(join(tmpdir(), 'serial-tools-e2e-'));
const dataHome = join(scratch, 'data');
// The service and the simulators share it: the simulators announce their ports there.
const runtimeDir = join(scratch, 'runtime');

let backend;
let browser;

before(async () => {
  assert.ok(existsSync(SIMULATOR), `serial-device-sim not built next to quorvex (${SIMULATOR})`);
  mkdirSync(runtimeDir, { mode: 0o700 });
  const solutions = join(scratch, 'solutions');
  cpSync(SOLUTION, join(solutions, 'serial_device_demo'), { recursive: true });
  backend = await startBackend({
    solutionsDir: solutions,
    env: { XDG_DATA_HOME: dataHome, XDG_RUNTIME_DIR: runtimeDir, QX_SERIAL_DEVICE_SIM: SIMULATOR },
  });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await backend?.stop();
  // The simulators the start script left running: only the process groups it recorded.
  stopRecordedProcesses(join(dataHome, 'orvanta-serial-demo'), { group: true });
  rmSync(scratch, { recursive: true, force: true });
});

const text = (page, selector) => page.locator(selector).textContent();

/** Refreshes a step's port list until the simulator of `mode` is offered, and chooses it. */
async function choosePort(page, stepId, mode) {
  const option = page.locator(`#serial-port-${stepId} option`, { hasText: `Serial device simulator (${mode})` });
  await eventually(
    async () => {
      if ((await option.count()) === 0) await page.locator(`#refresh-ports-${stepId}`).click();
      return (await option.count()) === 1;
    },
    true,
    { timeout: 10000, message: `${mode} port offered` },
  ).catch(async (error) => {
    const offered = await page.locator(`#serial-port-${stepId} option`).allTextContents();
    throw new Error(`${error.message}; offered ${JSON.stringify(offered)}`);
  });
  const port = await option.getAttribute('value');
  assert.match(port, /^\/dev\/pts\/\d+$/);
  await page.locator(`#serial-port-${stepId}`).selectOption(port);
  return port;
}

async function deployStep(page, stepId) {
  await page.locator(`#deploy-btn-${stepId}`).click();
  await eventually(() => text(page, `#status-${stepId}`), 'Completed', { timeout: 30000, message: stepId });
}

/** Pixels of the canvas in a box colour (recognised green or unknown yellow). */
const boxPixels = (canvas) =>
  canvas.evaluate((element) => {
    const { data } = element.getContext('2d').getImageData(0, 0, element.width, element.height);
    const near = (i, [r, g, b]) => Math.abs(data[i] - r) + Math.abs(data[i + 1] - g) + Math.abs(data[i + 2] - b) < 24;
    let count = 0;
    for (let i = 0; i < data.length; i += 4) if (near(i, [74, 222, 128]) || near(i, [250, 204, 21])) count += 1;
    return count;
  });

describe('serial tools against simulated devices', () => {
  test('the wizard echoes, sends actions and completes on the marker; the camera shows boxes; faces are managed', async () => {
    const { page, pageErrors } = await openApp(browser, { hash: '#/deploy/serial_device_demo', base: backend.baseUrl });
    await waitForShell(page);
    await deployStep(page, 'start_devices');

    // Serial wizard on the console.
    await openStep(page, 'console_wizard');
    await choosePort(page, 'console_wizard', 'console');
    const wizard = page.locator('.serial-wizard[data-device-id="console_wizard"]');
    await wizard.locator('[data-role="connect"]').click();
    await eventually(() => wizard.locator('[data-role="connect"]').getAttribute('data-connected'), '1', {
      message: 'wizard connected',
    });
    const terminal = wizard.locator('[data-role="terminal"]');
    await wizard.locator('[data-role="input"]').fill('hello <b>board</b>');
    await wizard.locator('[data-role="input"]').press('Enter');
    await eventually(async () => (await terminal.textContent()).includes('hello <b>board</b>'), true, {
      message: 'echo',
    });
    assert.equal(await terminal.locator('b').count(), 0, 'terminal text is never markup');
    await wizard.locator('[data-role="action-button"][data-action-id="version"]').click();
    await eventually(async () => (await terminal.textContent()).includes('serial-device-sim console 1.0'), true, {
      message: 'action answer',
    });
    assert.notEqual(await text(page, '#status-console_wizard'), 'Completed');
    await wizard.locator('[data-role="action-button"][data-action-id="finish"]').click();
    await eventually(() => text(page, '#status-console_wizard'), 'Completed', { message: 'step done on the marker' });
    await eventually(async () => (await terminal.textContent()).includes('[[STEP_DONE]] Console checked'), true, {
      message: 'marker line shown',
    });

    // The camera's and the database's ports.
    await openStep(page, 'camera_port');
    await choosePort(page, 'camera_port', 'camera');
    await deployStep(page, 'camera_port');
    await openStep(page, 'database_port');
    await choosePort(page, 'database_port', 'facedb');
    await deployStep(page, 'database_port');

    // Frames with boxes.
    await openStep(page, 'face_camera');
    await page.locator('#sc-connect-btn').click();
    const canvas = page.locator('#sc-canvas');
    await eventually(async () => (await boxPixels(canvas)) > 50, true, { timeout: 10000, message: 'boxes drawn' });
    await eventually(async () => Number(await text(page, '#sc-fps')) > 0, true, { timeout: 5000, message: 'frames/s' });

    // Face database: the simulator starts with alice and bob.
    const row = (name) => page.locator(`#fdb-table-container tr[data-name="${name}"]`);
    await row('alice').waitFor({ timeout: 10000 });
    await row('bob').waitFor();
    await eventually(() => page.locator('#fdb-register-btn').isEnabled(), true, { message: 'enrol offered' });
    await page.locator('#fdb-register-btn').click();
    await page.locator('#fdb-name-input').fill('carol');
    await page.locator('#fdb-start-capture-btn').click();
    await row('carol').waitFor({ timeout: 45000 }); // enrolment takes several samples; generous on a loaded machine

    await row('carol').locator('[data-face-action="rename"]').click();
    await page.locator('.confirm-input').fill('dave');
    await page.locator('.confirm-ok').click();
    await row('dave').waitFor({ timeout: 10000 });
    assert.equal(await row('carol').count(), 0);

    await row('dave').locator('[data-face-action="delete"]').click();
    await page.locator('.confirm-ok').click();
    await row('dave').waitFor({ state: 'detached', timeout: 10000 });
    await row('alice').waitFor();

    assert.deepEqual(pageErrors, []);
  });
});
