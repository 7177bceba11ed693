/**
 * Live log viewer benchmark: the deploy page follows a script step printing LINES lines
 * (200,000) in Chromium (playwright-core, the browser tests' flags) against a real
 * quorvex, RUNS times (3). The page records each change of the log count, every long
 * task and every frame in which the viewer's own drawing took over 16 ms. Reported,
 * as medians over the runs and as ratios against their bars:
 *   lines/s            count changes from 100,000 lines of history to the end
 *   longest task       the longest main-thread task (Long Tasks API) while lines arrive
 *   longest viewer frame   the viewer's own drawing in its slowest frame
 *   most CPU in one task   from a trace: the CPU time the page's main thread really had
 *                          in its costliest task (a long task on a loaded machine may be
 *                          mostly waiting for a core)
 * and the rows and elements in the DOM and the JS heap at the end.
 * The page can only show lines as fast as the service sends them; the service alone
 * sends about 100,000 lines/s (bench/log_stream.sh).
 */
import { resolve } from "node:path";
import { parseArgs } from "node:util";
import { launchBrowser, startBackend } from "../frontend/tests/e2e/harness.js";
import {
  longestMainThreadTask,
  TASK_CATEGORIES,
} from "./main_thread_tasks.mjs";
import {
  FLOOD_SOLUTIONS,
  followFlood,
  lineRate,
} from "../frontend/tests/e2e/log-flood.js";

const RATE_BAR = 10000;
const TASK_BAR_MS = 50;
const HISTORY = 100000;
const { values } = parseArgs({
  options: {
    quorvex: { type: "string" },
    lines: { type: "string", default: "200000" },
    runs: { type: "string", default: "3" },
  },
});
const LINES = Number(values.lines);
const RUNS = Number(values.runs);
process.env.QUORVEX_BIN = resolve(values.quorvex ?? "build/quorvex");

const median = (list) =>
  [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];
const longest = (entries) =>
  Math.max(0, ...entries.map((entry) => entry.duration));
const verdict = (met) => (met ? "met" : "NOT met");

let backend;
let browser;
try {
  backend = await startBackend({ solutionsDir: FLOOD_SOLUTIONS });
  browser = await launchBrowser();
  const runs = [];
  for (let i = 0; i < RUNS; i += 1) {
    await browser.startTracing(undefined, { categories: TASK_CATEGORIES });
    const run = await followFlood(browser, backend.baseUrl, { lines: LINES });
    const traced = longestMainThreadTask(await browser.stopTracing());
    runs.push({
      taskCpu: traced?.maxCpuMs ?? NaN,
      longestTraced: traced,
      rate: lineRate(run.record.counts, HISTORY),
      longestTask: longest(run.record.longTasks),
      longTasks: run.record.longTasks.length,
      longestFrame: longest(run.record.frames),
      count: run.count,
      rows: run.rows,
      elements: run.elements,
      heapMb: run.heapBytes / 1e6,
    });
    await run.context.close();
  }
  const rate = median(runs.map((r) => r.rate));
  const task = median(runs.map((r) => r.longestTask));
  const frame = median(runs.map((r) => r.longestFrame));
  const traced = runs.filter((r) => r.longestTraced);
  const taskCpu = traced.length ? median(traced.map((r) => r.taskCpu)) : NaN;
  console.log(
    `live log of ${LINES} lines on the deploy page, median of ${RUNS} runs:`,
  );
  console.log(
    `  lines/s from ${HISTORY} lines of history  ${Math.round(rate)}  ` +
      `ratio to bar ${RATE_BAR}: ${(rate / RATE_BAR).toFixed(2)} (${verdict(rate >= RATE_BAR)})`,
  );
  console.log(
    `  longest task        ${task.toFixed(0)} ms  ratio to bar ${TASK_BAR_MS} ms: ${(task / TASK_BAR_MS).toFixed(2)} ` +
      `(${verdict(task <= TASK_BAR_MS)}; long tasks per run: ${runs.map((r) => r.longTasks).join(", ")})`,
  );
  console.log(
    `  longest viewer frame ${frame.toFixed(0)} ms  ratio to bar ${TASK_BAR_MS} ms: ${(frame / TASK_BAR_MS).toFixed(2)} ` +
      `(${verdict(frame < TASK_BAR_MS)}; frames under 16 ms count as 0)`,
  );
  if (!traced.length)
    console.log(
      "  most CPU in one task: not measured (the trace was too large to read)",
    );
  else
    console.log(
      `  most CPU in one task ${taskCpu.toFixed(0)} ms  ratio to bar ${TASK_BAR_MS} ms: ${(taskCpu / TASK_BAR_MS).toFixed(2)} ` +
        `(${verdict(taskCpu <= TASK_BAR_MS)}; longest traced task per run, wall/CPU ms: ` +
        `${traced.map((r) => `${r.longestTraced.wallMs.toFixed(0)}/${r.longestTraced.cpuMs.toFixed(0)}`).join(", ")})`,
    );
  const last = runs.at(-1);
  console.log(
    `  at the end: count ${last.count}, ${last.rows} rows and ${last.elements} elements in the DOM, ` +
      `JS heap ${last.heapMb.toFixed(1)} MB`,
  );
} finally {
  await browser?.close();
  await backend?.stop();
}
