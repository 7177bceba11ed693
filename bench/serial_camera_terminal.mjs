/**
 * The serial wizard's terminal under a burst: the deploy page of the serial device demo
 * in Debian's Chromium (playwright-core) against a real quorvex and the simulated console;
 * the user types `burst 1000000` and the console prints 1 MB of text at once. Reported: how
 * long until the terminal shows the burst's last line, the longest main-thread task while
 * it arrives (Long Tasks API), and from a trace the most CPU the page's main thread had in
 * one task (a long task on a loaded machine may be mostly waiting for a core).
 * Bar: no main-thread task over 50 ms.
 */
import { cpSync, mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { parseArgs } from "node:util";
import {
  eventually,
  launchBrowser,
  openApp,
  openStep,
  startBackend,
  stopRecordedProcesses,
  waitForShell,
} from "../frontend/tests/e2e/harness.js";
import {
  longestMainThreadTask,
  TASK_CATEGORIES,
} from "./main_thread_tasks.mjs";

const TASK_BAR_MS = 50;
const BYTES = 1000000;
// The console prints 64-byte lines "burst line N ...": the last one of the burst.
const LAST_LINE = `burst line ${Math.ceil(BYTES / 64) - 1} `;
const REPO = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const { values } = parseArgs({ options: { quorvex: { type: "string" } } });
const quorvex = resolve(values.quorvex ?? "build/quorvex");
process.env.QUORVEX_BIN = quorvex;

const scratch = mkdtempSync(join(tmpdir(), "qx-bench-terminal-"));
const dataHome = join(scratch, "data");
const runtimeDir = join(scratch, "runtime");
mkdirSync(runtimeDir, { mode: 0o700 });
const solutions = join(scratch, "solutions");
cpSync(
  join(REPO, "solutions", "serial_device_demo"),
  join(solutions, "serial_device_demo"),
  { recursive: true },
);

let backend;
let browser;
try {
  backend = await startBackend({
    solutionsDir: solutions,
    env: {
      XDG_DATA_HOME: dataHome,
      XDG_RUNTIME_DIR: runtimeDir,
      QX_SERIAL_DEVICE_SIM: join(dirname(quorvex), "serial-device-sim"),
    },
  });
  browser = await launchBrowser();
  const { page } = await openApp(browser, {
    hash: "#/deploy/serial_device_demo",
    base: backend.baseUrl,
  });
  await waitForShell(page);
  await page.locator("#deploy-btn-start_devices").click();
  await eventually(
    () => page.locator("#status-start_devices").textContent(),
    "Completed",
    { timeout: 30000, message: "simulators started" },
  );
  await openStep(page, "console_wizard");
  const select = page.locator("#serial-port-console_wizard");
  const option = select.locator("option", {
    hasText: "Serial device simulator (console)",
  });
  await eventually(
    async () => {
      if ((await option.count()) === 0)
        await page.locator("#refresh-ports-console_wizard").click();
      return (await option.count()) === 1;
    },
    true,
    { timeout: 10000, message: "console port offered" },
  );
  await select.selectOption(await option.getAttribute("value"));
  const wizard = page.locator(
    '.serial-wizard[data-device-id="console_wizard"]',
  );
  await wizard.locator('[data-role="connect"]').click();
  await eventually(
    () =>
      wizard.locator('[data-role="connect"]').getAttribute("data-connected"),
    "1",
    { message: "wizard connected" },
  );

  await page.evaluate(() => {
    window.benchLongTasks = [];
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries())
        window.benchLongTasks.push(entry.duration);
    }).observe({ type: "longtask" });
  });
  await browser.startTracing(undefined, { categories: TASK_CATEGORIES });
  const input = wizard.locator('[data-role="input"]');
  await input.fill(`burst ${BYTES}`);
  const started = Date.now();
  await input.press("Enter");
  const terminal = wizard.locator('[data-role="terminal"]');
  await eventually(
    () =>
      terminal.evaluate(
        (node, last) => node.textContent.includes(last),
        LAST_LINE,
      ),
    true,
    { timeout: 60000, message: "the burst's last line shown" },
  );
  const shownAfter = Date.now() - started;
  // The page echoes the typed line into the terminal, so the line itself waits for the burst.
  const longTasks = await page.evaluate(() => window.benchLongTasks);
  const traced = longestMainThreadTask(await browser.stopTracing());
  const longest = Math.max(0, ...longTasks);
  const verdict = (met) => (met ? "met" : "NOT met");
  console.log(`serial terminal under a ${BYTES / 1e6} MB burst:`);
  console.log(`  last line shown after ${shownAfter} ms`);
  console.log(
    `  longest task        ${longest.toFixed(0)} ms  ratio to bar ${TASK_BAR_MS} ms: ` +
      `${(longest / TASK_BAR_MS).toFixed(2)} (${verdict(longest <= TASK_BAR_MS)}; ${longTasks.length} long tasks)`,
  );
  if (traced)
    console.log(
      `  most CPU in one task ${traced.maxCpuMs.toFixed(0)} ms  ratio to bar ${TASK_BAR_MS} ms: ` +
        `${(traced.maxCpuMs / TASK_BAR_MS).toFixed(2)} (${verdict(traced.maxCpuMs <= TASK_BAR_MS)}; ` +
        `longest traced task wall/CPU ${traced.wallMs.toFixed(0)}/${traced.cpuMs.toFixed(0)} ms)`,
    );
} finally {
  await browser?.close();
  await backend?.stop();
  stopRecordedProcesses(join(dataHome, "orvanta-serial-demo"), { group: true });
  rmSync(scratch, { recursive: true, force: true });
}
