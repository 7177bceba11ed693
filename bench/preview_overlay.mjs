/**
 * Overlay drawing benchmark: the built-in `bbox` renderer draws a payload of 100 boxes
 * with labels on a 1280 × 720 canvas in Debian's Chromium (playwright-core, the browser
 * tests' flags), as the preview session does for each MQTT message (clear, then draw).
 * Reports the median and 95th percentile over 500 frames, against the bar of 4 ms, for
 * boxes of a detector's usual size and for a worst case of large overlapping boxes.
 * The renderer's source is served as is from frontend/src by a small local server.
 */
import { createServer } from "node:http";
import { readFile } from "node:fs/promises";
import { dirname, join, normalize, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { launchBrowser } from "../frontend/tests/e2e/harness.js";

const BAR_MS = 4;
const FRAMES = 500;
const SOURCE = resolve(
  dirname(fileURLToPath(import.meta.url)),
  "..",
  "frontend",
  "src",
);

const server = createServer(async (request, response) => {
  const path = normalize(
    decodeURIComponent(new URL(request.url, "http://x").pathname),
  );
  if (path === "/") {
    response.writeHead(200, { "Content-Type": "text/html" });
    response.end(
      '<!doctype html><canvas id="c" width="1280" height="720"></canvas>',
    );
    return;
  }
  try {
    const body = await readFile(join(SOURCE, path));
    response.writeHead(200, { "Content-Type": "text/javascript" });
    response.end(body);
  } catch {
    response.writeHead(404);
    response.end();
  }
});
await new Promise((done) => server.listen(0, "127.0.0.1", done));
const { port } = server.address();

const browser = await launchBrowser();
try {
  const page = await browser.newPage();
  await page.goto(`http://127.0.0.1:${port}/`);
  // 100 detections of 80 × 60 frame pixels spread over a 1920 × 1080 frame, the bar's case;
  // then the same list as `bbox` arrays, which the renderer's rule reads as corner pairs
  // whenever x > 80: most boxes then reach back to x = 80, y = 60, a worst case of 100
  // large overlapping fills, reported for information.
  const cases = await page.evaluate(async (frames) => {
    const { overlayRenderers } =
      await import("/pages/deploy/tools/preview/overlays/index.js");
    const canvas = document.getElementById("c");
    const ctx = canvas.getContext("2d");
    const detection = (i) => ({
      class: `object ${i}`,
      class_id: i % 10,
      confidence: 0.5 + (i % 50) / 100,
    });
    const place = (i) => [(i * 97) % 1800, (i * 53) % 1000];
    const payloads = {
      "100 boxes of 80x60": Array.from({ length: 100 }, (_, i) => {
        const [x, y] = place(i);
        return { ...detection(i), x, y, width: 80, height: 60 };
      }),
      "100 large overlapping boxes (worst case)": Array.from(
        { length: 100 },
        (_, i) => ({ ...detection(i), bbox: [...place(i), 80, 60] }),
      ),
    };
    const results = {};
    for (const [name, detections] of Object.entries(payloads)) {
      const payload = { frame_width: 1920, frame_height: 1080, detections };
      const measured = [];
      for (let i = 0; i < frames; i += 1) {
        const started = performance.now();
        ctx.clearRect(0, 0, canvas.width, canvas.height);
        overlayRenderers.bbox(ctx, payload, canvas);
        ctx.getImageData(0, 0, 1, 1); // wait for the drawing to be done, not only queued
        measured.push(performance.now() - started);
      }
      results[name] = measured;
    }
    return results;
  }, FRAMES);
  for (const [name, times] of Object.entries(cases)) {
    times.sort((a, b) => a - b);
    const median = times[Math.floor(times.length / 2)];
    const p95 = times[Math.floor(times.length * 0.95)];
    console.log(
      `overlay, ${name} on 1280x720: median ${median.toFixed(2)} ms, p95 ${p95.toFixed(2)} ms (bar: <= ${BAR_MS} ms, ${(median / BAR_MS).toFixed(2)} of it)`,
    );
  }
} finally {
  await browser.close();
  server.close();
}
