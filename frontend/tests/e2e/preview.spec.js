import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, afterEach, before, describe, test } from 'node:test';
import { eventually, freePort, launchBrowser, openApp, waitForShell } from './harness.js';

const SCRIPTS = resolve(
  dirname(fileURLToPath(import.meta.url)),
  '..',
  '..',
  '..',
  'solutions',
  'live_preview_demo',
  'deploy',
  'scripts',
);
const TOPIC = 'demo/detections';

/** Starts a process and resolves once `ready` matches its output. */
function startProcess(command, args, ready) {
  const child = spawn(command, args, { stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  return new Promise((resolvePromise, reject) => {
    const timer = setTimeout(() => reject(new Error(`${command} did not start: ${output}`)), 10000);
    const seen = (chunk) => {
      output += chunk;
      if (ready.test(output)) {
        clearTimeout(timer);
        resolvePromise(child);
      }
    };
    child.stdout.on('data', seen);
    child.stderr.on('data', seen);
    child.once('exit', (code) => reject(new Error(`${command} exited with ${code}: ${output}`)));
  });
}

let browser;
let camera;
let broker;
let cameraPort;
let brokerPort;
let brokerDir;

before(async () => {
  browser = await launchBrowser();
  cameraPort = await freePort();
  brokerPort = await freePort();
  brokerDir = mkdtempSync(join(tmpdir(), 'preview-broker-'));
  writeFileSync(join(brokerDir, 'mosquitto.conf'), `listener ${brokerPort} 127.0.0.1\nallow_anonymous true\n`);
  broker = await startProcess(
    'mosquitto',
    ['-v', '-c', join(brokerDir, 'mosquitto.conf')],
    /running|Opening ipv4 listen socket/,
  );
  camera = await startProcess(
    '/usr/bin/python3',
    [join(SCRIPTS, 'stand_in_camera.py'), '--port', String(cameraPort), '--width', '320', '--height', '180'],
    /^ready/m,
  );
});
after(async () => {
  await browser?.close();
  camera?.kill('SIGTERM');
  broker?.kill('SIGTERM');
  if (brokerDir) rmSync(brokerDir, { recursive: true, force: true });
});

let app;
afterEach(() => app?.context.close());

function publish(message) {
  spawnSync('mosquitto_pub', ['-h', '127.0.0.1', '-p', String(brokerPort), '-t', TOPIC, '-m', JSON.stringify(message)]);
}

/** Share of the canvas's pixels that are drawn (not transparent). */
const drawnShare = (page) =>
  page.locator('#preview-canvas').evaluate((canvas) => {
    const { data } = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
    let drawn = 0;
    for (let i = 3; i < data.length; i += 4) if (data[i] > 0) drawn += 1;
    return canvas.width && canvas.height ? drawn / (canvas.width * canvas.height) : 0;
  });

describe('live preview', () => {
  test('the stand-in camera plays through the relay and a published detection draws its box', async () => {
    app = await openApp(browser, { hash: '#/deploy/live_preview_demo' });
    const { page } = app;
    await waitForShell(page);
    await page.locator('#section-header-live_preview').click();
    await page.locator('#preview-input-live_preview-rtsp_url').fill(`rtsp://127.0.0.1:${cameraPort}/stream`);
    await page.locator('#preview-input-live_preview-mqtt_port').fill(String(brokerPort));
    await page.locator('#preview-connect-btn').click();

    // Frames arrive: the picture shows and its source keeps decoding.
    await page.locator('#preview-img').waitFor({ state: 'visible', timeout: 20000 });
    await eventually(() => page.locator('#preview-img').evaluate((img) => img.naturalWidth), 320, {
      timeout: 10000,
      message: 'picture width',
    });
    await eventually(() => page.locator('#preview-status-rtsp').getAttribute('class'), 'preview-status connected', {
      message: 'video indicator',
    });
    await eventually(() => page.locator('#preview-status-mqtt').getAttribute('class'), 'preview-status connected', {
      timeout: 10000,
      message: 'MQTT indicator',
    });
    assert.equal((await page.locator('#preview-connect-btn').textContent()).trim(), 'Stop Preview');

    assert.equal(await drawnShare(page), 0);
    publish({
      frame_width: 320,
      frame_height: 180,
      detections: [{ class: 'person', class_id: 0, confidence: 0.9, bbox: [40, 40, 120, 90] }],
    });
    await eventually(async () => (await drawnShare(page)) > 0.01, true, { message: 'box pixels' });
    // The outline is drawn in the first class colour (#8CC63F) at the scaled corner.
    const corner = await page.locator('#preview-canvas').evaluate((canvas) => {
      const x = Math.round((40 * canvas.width) / 320);
      const y = Math.round((40 * canvas.height) / 180) + 10;
      return [...canvas.getContext('2d').getImageData(x, y, 1, 1).data];
    });
    // (within rounding of the translucent fill under the outline)
    [0x8c, 0xc6, 0x3f].forEach((channel, i) => assert.ok(Math.abs(corner[i] - channel) <= 3, `pixel ${corner}`));
    assert.equal(await page.locator('#preview-msg-count').textContent(), 'MSG: 1');

    await page.locator('#preview-connect-btn').click();
    await eventually(() => page.locator('#preview-connect-btn').textContent(), 'Start Preview', { message: 'stopped' });
    assert.equal(await drawnShare(page), 0);
    const status = await page.evaluate(async () => (await fetch('/api/preview/status')).json());
    assert.equal(status.active_streams, 0);
  });

  test('a camera address the relay refuses shows its reason on the video indicator', async () => {
    app = await openApp(browser, { hash: '#/deploy/live_preview_demo' });
    const { page } = app;
    await waitForShell(page);
    await page.locator('#section-header-live_preview').click();
    await page.locator('#preview-input-live_preview-rtsp_url').fill('file:///etc/passwd');
    await page.locator('#preview-connect-btn').click();
    await eventually(() => page.locator('#preview-status-rtsp').getAttribute('class'), 'preview-status error', {
      message: 'error indicator',
    });
    assert.match(await page.locator('#preview-status-rtsp').textContent(), /rtsp:\/\//);
    assert.equal((await page.locator('#preview-connect-btn').textContent()).trim(), 'Start Preview');
  });
});
