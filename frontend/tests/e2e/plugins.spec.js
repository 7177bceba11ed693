import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';
import { blockingViolations, checkDialog } from './axe-checks.js';
import { eventually, launchBrowser, openApp, startBackend, waitForShell } from './harness.js';

const EXAMPLE = resolve(dirname(fileURLToPath(import.meta.url)), '../../../examples/plugins/hello');

// Zips the files of `dir` (at the package's top level) into `zip`.
function zipFolder(dir, zip) {
  const packed = spawnSync('python3', ['-m', 'zipfile', '-c', zip, '.'], { cwd: dir });
  assert.equal(packed.status, 0, packed.stderr?.toString());
  return zip;
}

function writePlugin(dir, files) {
  for (const [name, text] of Object.entries(files)) {
    mkdirSync(dirname(join(dir, name)), { recursive: true });
    writeFileSync(join(dir, name), text);
  }
  return dir;
}

let backend;
let browser;
let work;
const packages = {};
before(async () => {
  // A backend of its own: installed plugins would show on every other test's pages.
  backend = await startBackend();
  browser = await launchBrowser();
  work = mkdtempSync(join(tmpdir(), 'orvanta-plugins-'));
  packages.hello = zipFolder(EXAMPLE, join(work, 'hello.zip'));
  const manifest = (id, name) => JSON.stringify({ id, name, version: '0.1.0', author: 'Tester' });
  packages.badId = zipFolder(
    writePlugin(join(work, 'bad'), { 'plugin.json': manifest('Bad Id', 'Bad'), 'frontend/index.js': '' }),
    join(work, 'bad.zip'),
  );
  packages.broken = zipFolder(
    writePlugin(join(work, 'broken'), {
      'plugin.json': manifest('broken', 'Broken'),
      'frontend/index.js': "export function activate() { throw new Error('cannot start'); }\n",
    }),
    join(work, 'broken.zip'),
  );
});
after(async () => {
  await browser?.close();
  await backend?.stop();
  if (work) rmSync(work, { recursive: true, force: true });
});

async function openSettings(options = {}) {
  const app = await openApp(browser, { hash: '#/settings', base: backend.baseUrl, ...options });
  await waitForShell(app.page);
  return app;
}

const row = (page, id) => page.locator(`.plugin-row[data-plugin-id="${id}"]`);
const panelText = (page) => page.locator('#hello-plugin-panel .hello-plugin-greeting').textContent();

async function switchPlugin(page, id, { confirm = true } = {}) {
  await row(page, id).locator('label.switch').click();
  if (confirm) await page.locator('.confirm-overlay .confirm-ok').click();
}

describe('plugins', () => {
  test('the example plugin: installed, enabled, translated, configured, switched off and removed', async () => {
    const { page, context, pageErrors } = await openSettings();
    await page.locator('#plugins-section', { hasText: 'No plugins installed' }).waitFor();

    await page.locator('#plugin-file-input').setInputFiles(packages.hello);
    await page.locator('.toast', { hasText: 'Plugin hello installed successfully' }).waitFor();
    // Nothing runs before the user has seen who wrote it and said yes.
    assert.equal(
      await row(page, 'hello').locator('.plugin-who').textContent(),
      'Version 1.0.0 · by Orvanta Solution developers',
    );
    assert.equal(await row(page, 'hello').locator('.plugin-state').textContent(), 'Disabled');
    assert.equal(await page.locator('#hello-plugin-panel').count(), 0);

    await row(page, 'hello').locator('label.switch').click();
    const question = await page.locator('.confirm-overlay .confirm-message').textContent();
    assert.match(question, /Hello 1\.0\.0 by Orvanta Solution developers/);
    await page.locator('.confirm-overlay .confirm-ok').click();
    await eventually(() => panelText(page), 'Hello, world!', { message: 'greeting' });
    assert.equal(await page.locator('link[data-plugin="hello"]').count(), 1);
    assert.equal(await row(page, 'hello').locator('.plugin-state').textContent(), 'Enabled');

    await page.locator('#lang-zh').click();
    await eventually(() => panelText(page), '你好，world！', { message: 'greeting in Chinese' });
    await page.locator('#lang-en').click();

    await row(page, 'hello').locator('.plugin-settings-btn').click();
    const dialog = page.locator('.plugin-settings-modal');
    assert.equal(await dialog.locator('h3').textContent(), 'Hello Settings');
    await dialog.locator('[name="plugin-greeting_name"]').fill('Ada');
    await dialog.locator('label.switch:has([name="plugin-shout"])').click();
    await dialog.locator('[name="plugin-token"]').fill('tok-e2e-secret');
    await dialog.locator('.plugin-settings-save').click();
    await page.locator('.toast', { hasText: 'Settings saved' }).waitFor();
    assert.equal(await page.locator('.plugin-settings-overlay').count(), 0);

    // A new start loads the enabled plugin by itself, with the saved settings.
    await page.reload();
    await waitForShell(page);
    await eventually(() => panelText(page), 'Hello, ADA!', { message: 'greeting after reload' });
    await row(page, 'hello').waitFor();
    assert.deepEqual(await blockingViolations(page), [], 'settings page with a plugin');
    const dialogSpec = { name: 'plugin settings', opener: '.plugin-settings-btn', dialog: '.plugin-settings-modal' };
    await checkDialog(page, dialogSpec);
    await row(page, 'hello').locator('.plugin-settings-btn').click();
    assert.equal(await page.locator('[name="plugin-token"]').inputValue(), 'tok-e2e-secret');
    await page.locator('.plugin-settings-cancel').click();

    await switchPlugin(page, 'hello', { confirm: false });
    await eventually(() => page.locator('#hello-plugin-panel').count(), 0, { message: 'panel gone' });
    assert.equal(await page.locator('link[data-plugin="hello"]').count(), 0);
    assert.equal(await row(page, 'hello').locator('.plugin-state').textContent(), 'Disabled');

    await row(page, 'hello').locator('.plugin-remove-btn').click();
    await page.locator('.confirm-overlay .confirm-ok').click();
    await page.locator('#plugins-section', { hasText: 'No plugins installed' }).waitFor();
    assert.deepEqual(await (await fetch(`${backend.baseUrl}/api/plugins`)).json(), []);
    assert.deepEqual(pageErrors, []);
    await context.close();
  });

  test('a refused package says why; a plugin that fails to start is named and the app goes on', async () => {
    const { page, context, pageErrors } = await openSettings();
    await page.locator('#plugins-section', { hasText: 'No plugins installed' }).waitFor();
    await page.locator('#plugin-file-input').setInputFiles(packages.badId);
    await page
      .locator('.toast.error', { hasText: 'Plugin installation failed: The plugin id "Bad Id" is invalid' })
      .waitFor();
    assert.equal(await page.locator('#install-plugin-btn').isEnabled(), true);

    // Dropped on the card rather than picked.
    const bytes = [...readFileSync(packages.broken)];
    await page.evaluate((content) => {
      const transfer = new DataTransfer();
      transfer.items.add(new File([new Uint8Array(content)], 'broken.zip', { type: 'application/zip' }));
      document
        .querySelector('#plugins-card')
        .dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true }));
    }, bytes);
    await page.locator('.toast', { hasText: 'Plugin broken installed successfully' }).waitFor();
    await switchPlugin(page, 'broken');
    await page.locator('.toast.error', { hasText: 'Plugin Broken failed to start: cannot start' }).waitFor();
    assert.equal(await row(page, 'broken').locator('.plugin-state').textContent(), 'Enabled');

    await page.locator('.nav-item[data-page="solutions"]').click();
    await page.locator('.solution-card').first().waitFor();
    assert.deepEqual(pageErrors, []);
    await context.close();
  });
});
