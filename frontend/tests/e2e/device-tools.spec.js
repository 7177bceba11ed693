/**
 * The voice demo and the model test tools end to end: the sample solution's real start
 * script runs the sample speech service and model API on loopback, the real backend
 * relays, and Chromium talks through a fake microphone fed from a WAV file.
 */
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { cpSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { deflateSync } from 'node:zlib';
import { after, before, describe, test } from 'node:test';
import {
  eventually,
  freePort,
  launchBrowser,
  openApp,
  openStep,
  startBackend,
  stopRecordedProcesses,
  waitForShell,
} from './harness.js';

const SOLUTION = resolve(
  dirname(fileURLToPath(import.meta.url)),
  '..',
  '..',
  '..',
  'solutions',
  'voice_model_playground',
);
const scratch = mkdtempSync(join(tmpdir(), 'orvanta-device-tools-'));
const dataHome = join(scratch, 'data-home');

/** A 48 kHz mono WAV: 0.4 s of a 440 Hz tone, then 0.3 s of silence, repeated. */
function toneWav(seconds) {
  const rate = 48000;
  const samples = Math.round(seconds * rate);
  const pcm = Buffer.alloc(samples * 2);
  for (let i = 0; i < samples; i += 1) {
    const loud = (i / rate) % 0.7 < 0.4;
    pcm.writeInt16LE(loud ? Math.round(12000 * Math.sin((2 * Math.PI * 440 * i) / rate)) : 0, i * 2);
  }
  const header = Buffer.alloc(44);
  header.write('RIFF', 0);
  header.writeUInt32LE(36 + pcm.length, 4);
  header.write('WAVEfmt ', 8);
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(1, 20);
  header.writeUInt16LE(1, 22);
  header.writeUInt32LE(rate, 24);
  header.writeUInt32LE(rate * 2, 28);
  header.writeUInt16LE(2, 32);
  header.writeUInt16LE(16, 34);
  header.write('data', 36);
  header.writeUInt32LE(pcm.length, 40);
  return Buffer.concat([header, pcm]);
}

/** A small RGB PNG of the given size. */
function png(width, height) {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (bytes) => {
    let c = 0xffffffff;
    for (const byte of bytes) c = crcTable[(c ^ byte) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, body) => {
    const out = Buffer.alloc(12 + body.length);
    out.writeUInt32BE(body.length, 0);
    out.write(type, 4);
    body.copy(out, 8);
    out.writeUInt32BE(crc(out.subarray(4, 8 + body.length)), 8 + body.length);
    return out;
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr.set([8, 2, 0, 0, 0], 8);
  const rows = Buffer.alloc((width * 3 + 1) * height, 0x80);
  for (let y = 0; y < height; y += 1) rows[y * (width * 3 + 1)] = 0;
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(rows)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

let backend;
let browser;
let speechPort;
let modelPort;
const wavPath = join(scratch, 'speech.wav');
const imagePath = join(scratch, 'picture.png');

before(async () => {
  speechPort = await freePort();
  modelPort = await freePort();
  writeFileSync(wavPath, toneWav(3));
  writeFileSync(imagePath, png(64, 48));
  // The solution as shipped, with the voice demo pointed at this run's speech port.
  const solutions = join(scratch, 'solutions');
  cpSync(SOLUTION, join(solutions, 'voice_model_playground'), { recursive: true });
  const manifest = join(solutions, 'voice_model_playground', 'solution.yaml');
  writeFileSync(manifest, readFileSync(manifest, 'utf8').replace('service_port: 8621', `service_port: ${speechPort}`));
  backend = await startBackend({ solutionsDir: solutions, env: { XDG_DATA_HOME: dataHome } });
  browser = await launchBrowser({
    args: [
      '--use-fake-ui-for-media-stream',
      '--use-fake-device-for-media-stream',
      `--use-file-for-fake-audio-capture=${wavPath}`,
      '--autoplay-policy=no-user-gesture-required',
    ],
  });
});

after(async () => {
  await browser?.close();
  await backend?.stop();
  // The services the start script left running: only the PIDs it recorded.
  stopRecordedProcesses(join(dataHome, 'orvanta-voice-playground'));
  rmSync(scratch, { recursive: true, force: true });
});

const text = (page, selector) => page.locator(selector).textContent();

describe('device test tools against the sample services', () => {
  test('services start, the voice demo transcribes the microphone and plays synthesis, the tools answer', async () => {
    const { page, context, pageErrors } = await openApp(browser, {
      hash: '#/deploy/voice_model_playground',
      base: backend.baseUrl,
    });
    await context.grantPermissions(['microphone'], { origin: backend.baseUrl });
    await waitForShell(page);
    await page.locator('#input-start_services-speech_port').fill(String(speechPort));
    await page.locator('#input-start_services-model_port').fill(String(modelPort));
    await page.locator('#deploy-btn-start_services').click();
    await eventually(() => text(page, '#status-start_services'), 'Completed', { timeout: 30000, message: 'services' });

    // Speech recognition: hold the button while the fake microphone plays the tone.
    await openStep(page, 'try_voice');
    await page.locator('#asr-btn-try_voice').dispatchEvent('mousedown');
    await eventually(() => page.locator('#asr-btn-try_voice.recording').count(), 1, {
      timeout: 10000,
      message: 'recording',
    }).catch(async (error) => {
      const toasts = await page.locator('.toast').allTextContents();
      const result = await text(page, '#asr-result-try_voice');
      throw new Error(`${error.message}; toasts ${JSON.stringify(toasts)}; result ${JSON.stringify(result)}`);
    });
    await page.waitForTimeout(2000);
    await page.locator('#asr-btn-try_voice').dispatchEvent('mouseup');
    await page.locator('#asr-result-try_voice .voice-demo-final').waitFor({ timeout: 10000 });
    const transcript = await text(page, '#asr-result-try_voice .voice-demo-final');
    const heard = transcript.match(/heard ([\d.]+) seconds of audio, ([\d.]+) of them sound/);
    assert.ok(heard, transcript);
    assert.ok(Number(heard[1]) >= 1, `audio too short: ${transcript}`);
    assert.ok(Number(heard[2]) > 0.3, `no sound reached the service: ${transcript}`);
    assert.equal(await page.locator('#asr-btn-try_voice.recording').count(), 0);

    // HTTP console: a GET and a POST with headers and a JSON body.
    await openStep(page, 'try_http');
    await page.locator('#http-run-all-try_http').click();
    await eventually(() => page.locator('#http-debug-container-try_http .http-debug-result.success').count(), 3, {
      timeout: 15000,
      message: 'endpoints',
    });
    assert.match(await text(page, '#http-result-try_http-chat pre'), /You said: \\"Hello from the HTTP console\\"/);
    assert.match(await text(page, '#http-result-try_http-health .http-debug-status'), /^200 \(\d+ms\)$/);

    // Text chat.
    await openStep(page, 'try_chat');
    await page.locator('#text-chat-input-try_chat').fill('a "quoted" word');
    await page.locator('#text-chat-input-try_chat').press('Enter');
    await eventually(
      () => text(page, '#text-chat-result-try_chat'),
      'You said: "a "quoted" word" (3 words, 15 characters). This answer comes from the sample model service.',
      { timeout: 15000, message: 'chat answer' },
    );

    // Detection: the image goes as a file; the boxes are drawn on a canvas of its size.
    await openStep(page, 'try_detect');
    await page.locator('#image-predict-file-try_detect').setInputFiles(imagePath);
    const canvas = page.locator('#image-predict-result-try_detect canvas.image-predict-result-canvas');
    await canvas.waitFor({ timeout: 15000 });
    assert.deepEqual(await canvas.evaluate((c) => [c.width, c.height]), [64, 48]);
    // The first palette colour outlines the first box.
    const outline = await canvas.evaluate((c) => [...c.getContext('2d').getImageData(2, 30, 1, 1).data]);
    assert.deepEqual(outline.slice(0, 3), [0xff, 0x38, 0x38]);

    // Image question and image generation.
    await openStep(page, 'try_vision');
    await page.locator('#itc-file-try_vision').setInputFiles(imagePath);
    await page.locator('#itc-send-try_vision').click();
    await eventually(
      () => text(page, '#itc-result-try_vision'),
      'This is a PNG image of 64×48 pixels. You asked: "Describe this image"',
      {
        timeout: 15000,
        message: 'image answer',
      },
    );
    await openStep(page, 'try_generate');
    await page.locator('#iti-text-try_generate').fill('a green sunrise');
    await page.locator('#iti-send-try_generate').click();
    const generated = page.locator('#iti-result-try_generate img.iti-result-img');
    await generated.waitFor({ timeout: 15000 });
    await eventually(() => generated.evaluate((img) => img.complete && img.naturalWidth), 128, {
      message: 'generated image',
    });

    assert.deepEqual(pageErrors.map(String), []);
    await context.close();
  });
});
