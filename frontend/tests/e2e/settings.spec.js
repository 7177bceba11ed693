import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { after, afterEach, before, beforeEach, describe, test } from 'node:test';
import zh from '../../src/core/i18n/locales/zh.js';
import { baseUrl, eventually, launchBrowser, openApp, startBackend, waitForShell } from './harness.js';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(() => browser?.close());

describe('settings page', () => {
  let app;
  beforeEach(async () => {
    app = await openApp(browser, { hash: '#/settings' });
    await waitForShell(app.page);
    await app.page.locator('#api-toggle').waitFor();
  });
  afterEach(() => app.context.close());

  test('the language buttons switch the page and the header together', async () => {
    const { page, pageErrors } = app;
    assert.match(await page.locator('#lang-en').getAttribute('class'), /btn-primary/);
    await page.locator('#lang-zh').click();
    await eventually(() => page.locator('.page-title').textContent(), zh.settings.title, { message: 'title' });
    assert.equal(await page.locator('#current-lang').textContent(), 'ZH');
    assert.match(await page.locator('#lang-zh').getAttribute('class'), /btn-primary/);
    assert.equal(await page.locator('#check-content-updates-btn').textContent(), zh.contentUpdates.checkForUpdates);
    assert.deepEqual(pageErrors, []);
  });

  test('focus mode sends the solutions list to the chosen solution, and off brings it back', async () => {
    const { page } = app;
    const select = page.locator('#focus-solution-select');
    await eventually(async () => (await select.locator('option').count()) > 1, true, { message: 'solutions loaded' });
    assert.equal(await page.locator('#focus-solution-selector').isVisible(), false);
    await page.locator('label.switch:has(#focus-mode-toggle)').click();
    assert.equal(await page.locator('#focus-solution-selector').isVisible(), true);
    const chosen = await select.locator('option').nth(1).getAttribute('value');
    await select.selectOption(chosen);

    await page.locator('.nav-item[data-page="solutions"]').click();
    await eventually(() => page.evaluate(() => location.hash), `#/solution/${chosen}`, { message: 'redirect' });

    await page.locator('.nav-item[data-page="settings"]').click();
    await page.locator('label.switch:has(#focus-mode-toggle)').click();
    await page.locator('.nav-item[data-page="solutions"]').click();
    await eventually(() => page.evaluate(() => location.hash), '#/solutions', { message: 'no redirect' });
  });

  test('a new key is shown once, listed by name, kept through a language switch until hidden', async () => {
    const { page } = app;
    const name = `e2e-${Date.now()}`;
    await page.locator('#new-key-name').fill(`  ${name}  `);
    await page.locator('#create-key-btn').click();
    const secret = page.locator('#new-key-display .api-new-key-value');
    await secret.waitFor();
    assert.match(await secret.textContent(), /^qx_[0-9a-f]{64}$/);
    await eventually(() => page.locator('.api-key-name').allTextContents(), [name], { message: 'key list' });
    assert.equal(
      await page
        .locator('#api-keys-section')
        .textContent()
        .then((text) => text.includes('qx_')),
      false,
    );

    const shown = await secret.textContent();
    await page.locator('#lang-zh').click();
    await page.locator('#api-toggle').waitFor();
    await eventually(() => page.locator('.api-key-name').count(), 1, { message: 'key list after redraw' });
    assert.equal(await page.locator('#new-key-display .api-new-key-value').textContent(), shown);
    await page.locator('#dismiss-key-btn').click();
    assert.equal(await page.locator('#new-key-display .api-new-key-value').count(), 0);

    await page.locator('.delete-key-btn').click();
    await page.locator('.confirm-ok').click();
    await eventually(() => page.locator('.api-key-name').count(), 0, { message: 'key deleted' });
  });

  test('the documentation viewer shows the fixed groups from /openapi.json and links to /docs', async () => {
    const { page } = app;
    await page.locator('#api-docs-btn').click();
    const summaries = page.locator('#api-docs-modal .api-group summary');
    await summaries.first().waitFor();
    const names = (await summaries.allTextContents()).map((text) => text.replace(/ \(\d+\)$/, ''));
    const fixedOrder = [
      'Solutions',
      'Deployments',
      'Devices',
      'Device Management',
      'Preview & Streaming',
      'Content Updates',
    ];
    assert.deepEqual(
      names,
      fixedOrder.filter((group) => names.includes(group)),
    );
    assert.ok(names.includes('Solutions') && names.includes('Content Updates'), names.join());
    assert.equal(await page.locator('#api-docs-modal .api-docs-link').getAttribute('href'), `${baseUrl()}/docs`);
    await page.locator('#api-docs-close').click();
    assert.equal(await page.locator('#api-docs-modal').count(), 0);
  });
});

describe('content updates', () => {
  let work;
  let content;
  let backend;
  let app;

  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'orvanta-content-'));
    const packaged = join(work, 'packaged');
    writeSolution(packaged, 'alpha', 'Alpha', '1.0.0');
    content = await serveContent(work, [
      release(work, 'alpha', 'Alpha Two', '1.1.0'),
      release(work, 'beta', 'Beta', '0.1'),
      release(work, 'gamma', 'Gamma', '1.0'),
    ]);
    backend = await startBackend({
      solutionsDir: packaged,
      env: {
        QX_CONTENT_INDEX_URL: `${content.url}/index.json`,
        QX_CONTENT_PUBLIC_KEY: content.publicKey,
        QX_SOLUTIONS_UPDATES_DIR: join(work, 'updates'),
      },
    });
  });
  after(async () => {
    await backend?.stop();
    await new Promise((resolve) => content?.server.close(resolve));
    rmSync(work, { recursive: true, force: true });
  });
  beforeEach(async () => {
    app = await openApp(browser, { hash: '#/settings', base: backend.baseUrl });
    await waitForShell(app.page);
  });
  afterEach(() => app.context.close());

  test('the silent start-up check fills the column, then one and all updates are downloaded', async () => {
    const { page, pageErrors } = app;
    const rows = page.locator('.content-update-row');
    // No click: the check that runs 5 s after start-up finds them.
    await eventually(() => rows.count(), 3, { message: 'silently offered updates', timeout: 12000 });
    assert.equal(await page.locator('.toast').count(), 0);
    await page.locator('#check-content-updates-btn').click();
    await page.locator('.toast', { hasText: '3 update(s) available' }).waitFor();
    assert.match(await rows.nth(0).textContent(), /Alpha Two/);
    assert.match(await rows.nth(1).textContent(), /Beta\s*New/);
    assert.match(await rows.nth(0).textContent(), /Size: [\d.]+ (B|KB)/);

    const alphaButton = page.locator('.update-single-btn[data-solution-id="alpha"]');
    await alphaButton.click();
    await eventually(() => alphaButton.textContent(), 'Updated', { message: 'single update' });
    assert.equal(await alphaButton.isDisabled(), true);
    await page.locator('.toast', { hasText: 'Solution Alpha Two updated successfully' }).waitFor();
    assert.equal(await solutionName(backend.baseUrl, 'alpha'), 'Alpha Two');

    await page.locator('#update-all-btn').click();
    await page.locator('.toast', { hasText: 'All updates downloaded successfully' }).waitFor();
    await eventually(
      () =>
        page
          .locator('#content-updates-section')
          .textContent()
          .then((text) => text.includes('All solutions are up to date')),
      true,
      { message: 'column after update all' },
    );
    assert.equal(await solutionName(backend.baseUrl, 'beta'), 'Beta');
    assert.equal(await solutionName(backend.baseUrl, 'gamma'), 'Gamma');
    assert.deepEqual(pageErrors, []);
  });
});

// --- helpers -----------------------------------------------------------------------------

function solutionFiles(id, name, version) {
  return {
    'solution.yaml': `id: ${id}\nname: ${name}\nversion: "${version}"\ndeployment:\n  steps: []\n`,
    'intro/description.md': `# ${name}\n`,
    'deploy/guide.md': '# Guide\n',
  };
}

function writeSolution(root, id, name, version) {
  for (const [file, text] of Object.entries(solutionFiles(id, name, version))) {
    mkdirSync(dirname(join(root, id, file)), { recursive: true });
    writeFileSync(join(root, id, file), text);
  }
}

/** Packs a solution with Python's zipfile module (present wherever the backend builds). */
function release(work, id, name, version) {
  const source = join(work, 'sources', `${id}-${version}`);
  writeSolution(source, id, name, version);
  const zip = join(work, `${id}-${version}.zip`);
  const packed = spawnSync('python3', ['-m', 'zipfile', '-c', zip, join(source, id)]);
  if (packed.status !== 0) throw new Error(`zip failed: ${packed.stderr}`);
  const bytes = readFileSync(zip);
  return { id, name, version, bytes, sha256: createHash('sha256').update(bytes).digest('hex') };
}

/** Signs `file` with a new minisign key as a publisher does; answers the public key. */
function minisign(work, file) {
  const [pub, sec] = [join(work, 'content.pub'), join(work, 'content.key')];
  for (const args of [
    ['-G', '-W', '-p', pub, '-s', sec],
    ['-S', '-s', sec, '-m', file],
  ]) {
    const run = spawnSync('minisign', args, { stdio: ['ignore', 'ignore', 'pipe'] });
    if (run.status !== 0) throw new Error(`minisign failed: ${run.stderr}`);
  }
  return readFileSync(pub, 'utf8');
}

/** Serves the signed index and the packages on loopback (plain HTTP is allowed only there). */
async function serveContent(work, releases) {
  const index = JSON.stringify({
    solutions: releases.map(({ id, name, version, bytes, sha256 }) => ({
      id,
      name,
      version,
      size: bytes.length,
      url: `packages/${id}.zip`,
      sha256,
    })),
  });
  const indexFile = join(work, 'index.json');
  writeFileSync(indexFile, index);
  const publicKey = minisign(work, indexFile);
  const files = new Map([
    ['/index.json', Buffer.from(index)],
    ['/index.json.minisig', readFileSync(`${indexFile}.minisig`)],
  ]);
  for (const { id, bytes } of releases) files.set(`/packages/${id}.zip`, bytes);
  const server = createServer((request, response) => {
    const body = files.get(request.url);
    response.writeHead(body ? 200 : 404, { 'Content-Length': body ? body.length : 0 });
    response.end(body);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { server, publicKey, url: `http://127.0.0.1:${server.address().port}` };
}

async function solutionName(base, id) {
  const response = await fetch(`${base}/api/solutions/${id}`);
  return response.ok ? (await response.json()).name : null;
}
