/**
 * Catalogue rendering benchmark: generates 1,000 solutions, serves them with a real
 * quorvex, opens the solutions list in Chromium (playwright-core, the browser-test
 * harness's flags) and reads the page's performance marks:
 *   page start → draw start   from the navigation to the list's first draw
 *   request → draw start   the two catalogue requests (started at start-up) and their parsing
 *   draw script            building the markup and inserting it
 *   draw → painted         draw start until the frame after it (style, layout, paint)
 * The list draws the first cards at once and the rest while the user scrolls, so the
 * benchmark also scrolls to the end and reports when every card is on the page. Then it
 * switches filters and records the same times and the number of DOM elements.
 */
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { parseArgs } from 'node:util';
import { launchBrowser, openApp, startBackend } from '../frontend/tests/e2e/harness.js';

const BAR_MS = 150;
const { values } = parseArgs({
  options: {
    quorvex: { type: 'string' },
    count: { type: 'string', default: '1000' },
    runs: { type: 'string', default: '5' },
  },
});
const COUNT = Number(values.count);
const RUNS = Number(values.runs);
process.env.QUORVEX_BIN = resolve(values.quorvex ?? 'build/quorvex');

const TYPES = ['solution', 'technical'];
const CATEGORIES = ['vision_ai', 'voice_ai', 'sensing', 'automation', 'smart_building', 'industrial_iot'];
const DIFFICULTIES = ['beginner', 'intermediate', 'advanced'];
const DEVICES = ['linux_pc', 'raspberry_pi', 'jetson', 'esp32', 'camera', 'microphone', 'sensor_hub', 'gateway'];
// A 1×1 PNG: every card has a real cover that the backend serves.
const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAIAAACQd1PeAAAADElEQVR4nGPYsmULAASAAj/s0vVAAAAAAElFTkSuQmCC',
  'base64',
);

function solutionYaml(i) {
  const id = `bench_${String(i).padStart(4, '0')}`;
  const devices = [DEVICES[i % DEVICES.length], DEVICES[(i * 3 + 1) % DEVICES.length]];
  const catalog = devices.map((ref) => `    ${ref}:\n      name: Device ${ref}\n`).join('');
  return {
    id,
    yaml: `id: ${id}
order: ${i}
name: Benchmark solution ${i}
name_zh: 基准方案 ${i}
summary: Generated solution number ${i} with a summary long enough to wrap onto a second line of the card.
summary_zh: 第 ${i} 个生成的方案。
solution_type: ${TYPES[i % 2]}
category: ${CATEGORIES[i % CATEGORIES.length]}
intro:
  cover_image: intro/cover.png
  stats:
    difficulty: ${DIFFICULTIES[i % 3]}
    estimated_time: ${5 + (i % 30)} min
  tags: [bench, generated]
  device_catalog:
${catalog}  presets:
    - id: default
      name: Default
      device_groups:
        - id: main
          name: Main device
          type: single
          options:
${devices.map((ref) => `            - device_ref: ${ref}\n`).join('')}deployment:
  steps:
    - id: run
      name: Run
      type: manual
`,
  };
}

function generateCatalogue(dir) {
  for (let i = 0; i < COUNT; i += 1) {
    const { id, yaml } = solutionYaml(i);
    const root = join(dir, id);
    mkdirSync(join(root, 'intro'), { recursive: true });
    mkdirSync(join(root, 'deploy'), { recursive: true });
    writeFileSync(join(root, 'solution.yaml'), yaml);
    writeFileSync(join(root, 'intro', 'description.md'), `## About\n\nSolution ${i}.\n`);
    writeFileSync(join(root, 'intro', 'cover.png'), PNG);
    writeFileSync(join(root, 'deploy', 'guide.md'), `# Solution ${i}\n`);
  }
}

// Runs in the page: after every list draw, waits for the next frame and records times.
function recordRenders() {
  window.__renders = [];
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) {
      if (entry.name !== 'solutions-list:draw') continue;
      const drawStart = entry.startTime;
      const loadStart = performance.getEntriesByName('solutions-list:load-start').pop()?.startTime ?? drawStart;
      requestAnimationFrame(() =>
        setTimeout(() =>
          window.__renders.push({
            requestMs: drawStart - loadStart,
            sinceStartMs: drawStart,
            scriptMs: entry.duration,
            paintedMs: performance.now() - drawStart,
            elements: document.getElementsByTagName('*').length,
            cards: document.querySelectorAll('.solution-card').length,
          }),
        ),
      );
    }
  }).observe({ type: 'measure' });
}

const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];
const fmt = (ms) => `${ms.toFixed(1)} ms`;

async function waitForRenders(page, count) {
  await page.waitForFunction((n) => window.__renders?.length >= n, count, {
    timeout: 30000,
  });
  return page.evaluate(() => window.__renders);
}

async function measureInitial(browser, base) {
  const results = [];
  for (let run = 0; run < RUNS; run += 1) {
    const { context, page } = await openApp(browser, {
      base,
      hash: '#/solutions',
    });
    await page.addInitScript(recordRenders);
    await page.reload();
    const [first] = await waitForRenders(page, 1);
    const scrolledMs = await scrollToEnd(page);
    results.push({ ...first, scrolledMs });
    await context.close();
  }
  return results;
}

/** Scrolls the content area to its end every frame until every card is drawn. */
function scrollToEnd(page) {
  return page.evaluate(
    (count) =>
      new Promise((resolveTime, reject) => {
        const area = document.getElementById('content-area');
        const start = performance.now();
        const step = () => {
          if (document.querySelectorAll('.solution-card').length >= count) {
            resolveTime(performance.now() - start);
            return;
          }
          if (performance.now() - start > 20000) reject(new Error('not every card appeared while scrolling'));
          area.scrollTop = area.scrollHeight;
          requestAnimationFrame(step);
        };
        step();
      }),
    COUNT,
  );
}

async function measureFiltering(browser, base) {
  const { context, page } = await openApp(browser, {
    base,
    hash: '#/solutions',
  });
  await page.addInitScript(recordRenders);
  await page.reload();
  await waitForRenders(page, 1);
  const steps = [
    ['technical tab', '.filter-tab[data-type="technical"]'],
    ['solution tab', '.filter-tab[data-type="solution"]'],
    ['all tab', '.filter-tab[data-type="all"]'],
  ];
  const groups = await page.locator('.device-group-btn').count();
  for (let i = 0; i < Math.min(groups, 2); i += 1)
    steps.push([`device group ${i + 1}`, `.device-group-btn >> nth=${i}`]);
  steps.push(['clear devices', '.device-filter-clear']);
  const rows = [];
  for (const [label, selector] of steps) {
    const before = await page.evaluate(() => window.__renders.length);
    await page.locator(selector).first().click();
    const renders = await waitForRenders(page, before + 1);
    rows.push({ label, ...renders[renders.length - 1] });
  }
  await context.close();
  return rows;
}

const dataDir = mkdtempSync(join(tmpdir(), 'catalogue-bench-'));
let backend;
let browser;
try {
  generateCatalogue(dataDir);
  backend = await startBackend({ solutionsDir: dataDir });
  browser = await launchBrowser();
  const initial = await measureInitial(browser, backend.baseUrl);
  const painted = median(initial.map((r) => r.paintedMs));
  console.log(`catalogue of ${COUNT} solutions, ${RUNS} fresh page loads (median):`);
  console.log(`  page start → draw start ${fmt(median(initial.map((r) => r.sinceStartMs)))}`);
  console.log(`  requests → draw start  ${fmt(median(initial.map((r) => r.requestMs)))}`);
  console.log(`  draw script            ${fmt(median(initial.map((r) => r.scriptMs)))}`);
  console.log(
    `  draw → painted         ${fmt(painted)}   ratio to bar ${BAR_MS} ms: ${(painted / BAR_MS).toFixed(2)} (${painted <= BAR_MS ? 'met' : 'NOT met'})`,
  );
  console.log(`  DOM elements           ${initial[0].elements} (${initial[0].cards} cards drawn at first)`);
  console.log(
    `  scrolled to the end    ${fmt(median(initial.map((r) => r.scrolledMs)))} until all ${COUNT} cards were drawn`,
  );
  console.log('filtering (draw → painted, DOM elements, cards):');
  const filtering = await measureFiltering(browser, backend.baseUrl);
  for (const row of filtering) {
    console.log(
      `  ${row.label.padEnd(16)} ${fmt(row.paintedMs).padStart(9)}  ${String(row.elements).padStart(6)}  ${row.cards}`,
    );
  }
  const maxElements = Math.max(...filtering.map((r) => r.elements));
  // Bounded: a filter change replaces the cards instead of adding to them, and the page
  // never holds more than the first screen and one batch of cards until the user scrolls.
  const maxCards = Math.max(...filtering.map((r) => r.cards));
  // The first screen comes first and further cards in batches of 48 while scrolling.
  const bounded = maxCards <= initial[0].cards + 48;
  console.log(
    `  DOM bounded while filtering: ${bounded ? 'yes' : 'NO'} (at most ${maxElements} elements, ${maxCards} of ${COUNT} cards)`,
  );
} finally {
  await browser?.close();
  await backend?.stop();
  rmSync(dataDir, { recursive: true, force: true });
}
