/**
 * Browser-test harness: a real `quorvex` on a free loopback port with a throw-away data
 * directory, and Debian's Chromium driven by playwright-core (no downloaded browser).
 */
import { spawn } from 'node:child_process';
import { closeSync, existsSync, mkdtempSync, openSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { readFile } from 'node:fs/promises';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const FRONTEND_DIR = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
const HEALTH_TIMEOUT_MS = 20000;
const STOP_GRACE_MS = 5000;
const CHROMIUM = process.env.CHROMIUM_BIN || '/usr/bin/chromium';
const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

/** @returns {Promise<number>} a loopback port that was free a moment ago */
export function freePort() {
  return new Promise((resolvePort, reject) => {
    const probe = createServer();
    probe.once('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolvePort(port));
    });
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function waitForHealth(baseUrl, child, output) {
  const deadline = Date.now() + HEALTH_TIMEOUT_MS;
  while (Date.now() < deadline) {
    if (child.exitCode !== null)
      throw new Error(`quorvex exited with ${child.exitCode} before it was healthy:\n${output()}`);
    try {
      const response = await fetch(`${baseUrl}/api/health`, { signal: AbortSignal.timeout(1000) });
      if (response.ok) return;
    } catch {
      // not listening yet
    }
    await sleep(100);
  }
  throw new Error(`quorvex did not become healthy within ${HEALTH_TIMEOUT_MS} ms:\n${output()}`);
}

/**
 * Starts the backend serving the built UI.
 * @param {{solutionsDir?: string, env?: Record<string, string>}} [options] the packaged
 *   solutions (default: the samples) and extra environment variables for the backend
 * @returns {Promise<{baseUrl: string, dataDir: string, stop: () => Promise<void>,
 *   restart: (options?: {signal?: string, downtimeMs?: number}) => Promise<void>,
 *   log: () => string}>}
 *   `restart` stops the service and starts it again on the same port and data directory
 */
export async function startBackend({ solutionsDir = resolve(FRONTEND_DIR, '..', 'solutions'), env = {} } = {}) {
  const bin = resolve(FRONTEND_DIR, process.env.QUORVEX_BIN || '../build/quorvex');
  if (!existsSync(bin)) throw new Error(`quorvex not found at ${bin}; build it or set QUORVEX_BIN`);
  const dist = join(FRONTEND_DIR, 'dist');
  if (!existsSync(join(dist, 'index.html'))) throw new Error('frontend/dist is missing; run `npm run build` first');

  const port = await freePort();
  const dataDir = mkdtempSync(join(tmpdir(), 'orvanta-e2e-'));
  const logPath = join(dataDir, 'quorvex.log');
  const log = () => {
    try {
      return readFileSync(logPath, 'utf8').slice(-20000);
    } catch {
      return '';
    }
  };
  const launch = () => {
    const logFd = openSync(logPath, 'a');
    const service = spawn(bin, ['--port', String(port), '--host', '127.0.0.1'], {
      env: {
        ...process.env,
        QX_DATA_DIR: dataDir,
        QX_SOLUTIONS_DIR: solutionsDir,
        QX_FRONTEND_DIR: dist,
        ...env,
      },
      // A file, not a pipe: the runner blocks in spawnSync while a spec runs, so nothing
      // would drain a pipe and the backend would stall once its buffer filled.
      stdio: ['ignore', logFd, logFd],
    });
    closeSync(logFd);
    return { service, exited: new Promise((r) => service.once('exit', r)) };
  };
  let current = launch();

  const halt = async (signal = 'SIGTERM') => {
    const { service: running, exited } = current;
    if (running.exitCode === null && running.signalCode === null) {
      running.kill(signal);
      const timer = setTimeout(() => running.kill('SIGKILL'), STOP_GRACE_MS);
      await exited;
      clearTimeout(timer);
    }
  };
  const stop = async () => {
    await halt();
    rmSync(dataDir, { recursive: true, force: true });
  };
  // The same port and data directory: clients see one service that went away for a while.
  // SIGKILL stands for a crash: the service gets no chance to wind its work down.
  const restart = async ({ signal = 'SIGTERM', downtimeMs = 0 } = {}) => {
    await halt(signal);
    await sleep(downtimeMs);
    current = launch();
    await waitForHealth(baseUrl, current.service, log);
  };

  const baseUrl = `http://127.0.0.1:${port}`;
  try {
    await waitForHealth(baseUrl, current.service, log);
  } catch (err) {
    await stop();
    throw err;
  }
  return { baseUrl, dataDir, stop, restart, log };
}

/**
 * Launches Debian's Chromium headless; Playwright gives each launch a fresh temporary profile.
 * @param {{args?: string[]}} [options] extra command-line switches (a fake microphone, say)
 */
export function launchBrowser({ args = [] } = {}) {
  return chromium.launch({ executablePath: CHROMIUM, headless: true, args: [...CHROMIUM_ARGS, ...args] });
}

/** The base URL of the backend started by the runner. */
export function baseUrl() {
  const url = process.env.E2E_BASE_URL;
  if (!url) throw new Error('E2E_BASE_URL is not set; run the browser tests through `npm run test:e2e`');
  return url;
}

/**
 * Opens a page in a fresh context (optionally with localStorage entries) and records
 * uncaught page errors. `base` names another backend than the runner's.
 * @returns {Promise<{context, page, pageErrors: Error[]}>}
 */
export async function openApp(browser, { locale = 'en-US', hash = '', storage = {}, base = baseUrl() } = {}) {
  const context = await browser.newContext({ locale });
  // Seeds localStorage before the application's scripts run.
  await context.addInitScript((entries) => {
    for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, value);
  }, storage);
  const page = await context.newPage();
  const pageErrors = [];
  page.on('pageerror', (err) => pageErrors.push(err));
  await page.goto(`${base}/${hash}`);
  return { context, page, pageErrors };
}

/** Waits until the start-up sequence has lifted the splash and shown the shell. */
export async function waitForShell(page) {
  await page.locator('#splash-screen').waitFor({ state: 'detached', timeout: 15000 });
  await page.locator('#app').waitFor({ state: 'visible' });
}

/**
 * Polls until `read()` returns a value equal to `expected` (auto-retrying assertion).
 * @returns {Promise<void>}
 */
export async function eventually(read, expected, { timeout = 5000, message = '' } = {}) {
  const deadline = Date.now() + timeout;
  let actual;
  for (;;) {
    actual = await read();
    if (JSON.stringify(actual) === JSON.stringify(expected)) return;
    if (Date.now() > deadline) break;
    await sleep(50);
  }
  throw new Error(`${message || 'value'}: expected ${JSON.stringify(expected)}, got ${JSON.stringify(actual)}`);
}

/** @returns {Promise<string>} a step's whole log as its viewer's Download button saves it */
export async function downloadedLog(page, stepId) {
  const [download] = await Promise.all([
    page.waitForEvent('download'),
    page.locator(`#logs-viewer-${stepId} .log-viewer-download`).click(),
  ]);
  return readFile(await download.path(), 'utf8');
}

/** @returns {Promise<string[]>} the messages of a step's whole log, every level, in order */
export async function logMessages(page, stepId) {
  const text = await downloadedLog(page, stepId);
  return text
    .split('\n')
    .filter(Boolean)
    .map((line) => line.replace(/^\[[^\]]*\] \w+: /, ''));
}

/** Expands a deploy step's section unless it is open already. */
export async function openStep(page, stepId) {
  const header = page.locator(`#section-header-${stepId}`);
  if ((await header.getAttribute('aria-expanded')) !== 'true') await header.click();
  await page.locator(`#content-${stepId}`).waitFor({ state: 'visible' });
}

/**
 * Stops what a sample's start script left running: the process ids it recorded in
 * `<dir>/*.pid`, nothing else. `group` signals each one's process group (started by setsid).
 */
export function stopRecordedProcesses(dir, { group = false } = {}) {
  if (!existsSync(dir)) return;
  for (const name of readdirSync(dir).filter((file) => file.endsWith('.pid'))) {
    const pid = Number(readFileSync(join(dir, name), 'utf8'));
    if (!Number.isInteger(pid) || pid <= 1) continue;
    try {
      process.kill(group ? -pid : pid, 'SIGTERM');
    } catch {
      // already gone
    }
  }
}
