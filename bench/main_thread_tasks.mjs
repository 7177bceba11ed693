/**
 * Main-thread tasks of the page's renderer from a Chromium trace: the longest by wall
 * time, with the CPU time its thread really had. On a loaded machine a task can last long
 * while its thread waits for a core; the CPU time tells the page's own work from that.
 */

/** Trace categories that carry the tasks, their thread times and WebSocket events. */
export const TASK_CATEGORIES = ["toplevel", "devtools.timeline"];

/**
 * Only tasks from the opening of the page's first WebSocket on count: the page's start
 * (parsing and running its modules) is not the live log's work.
 * @param {Buffer} trace the JSON of Browser.stopTracing
 * @returns {{wallMs: number, cpuMs: number, maxCpuMs: number}|null} the longest task (wall
 *   and CPU time) and the most CPU time any single task took; null when the trace is too
 *   large to read (a stream of one message per line makes one of over 512 MB)
 */
export function longestMainThreadTask(trace) {
  let events;
  try {
    events = JSON.parse(trace.toString()).traceEvents;
  } catch {
    return null;
  }
  const mainThreads = new Set(
    events
      .filter(
        (e) =>
          e.ph === "M" &&
          e.name === "thread_name" &&
          e.args?.name === "CrRendererMain",
      )
      .map((e) => `${e.pid}:${e.tid}`),
  );
  const sockets = events
    .filter((e) => e.name === "WebSocketCreate")
    .map((e) => e.ts);
  const from = sockets.length ? Math.min(...sockets) : 0;
  const tasks = events.filter(
    (e) =>
      e.ph === "X" &&
      e.name === "ThreadControllerImpl::RunTask" &&
      e.ts >= from &&
      mainThreads.has(`${e.pid}:${e.tid}`),
  );
  let longest = { dur: 0, tdur: 0 };
  let maxCpu = 0;
  for (const task of tasks) {
    if (task.dur > longest.dur) longest = task;
    maxCpu = Math.max(maxCpu, task.tdur ?? 0);
  }
  return {
    wallMs: longest.dur / 1000,
    cpuMs: (longest.tdur ?? 0) / 1000,
    maxCpuMs: maxCpu / 1000,
  };
}
