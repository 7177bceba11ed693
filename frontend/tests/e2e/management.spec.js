import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, afterEach, before, describe, test } from 'node:test';
import { eventually, launchBrowser, openApp, startBackend, waitForShell } from './harness.js';

// Its own backend and data directory: the solutions created here never reach other specs.
const FIXTURES = join(dirname(fileURLToPath(import.meta.url)), 'fixtures', 'solutions');
const COVER_PNG = readFileSync(join(FIXTURES, 'fx_device_limits', 'intro', 'gallery', 'cover.png'));

let browser;
let backend;
before(async () => {
  browser = await launchBrowser();
  backend = await startBackend({ solutionsDir: FIXTURES });
});
after(async () => {
  await browser?.close();
  await backend?.stop();
});

let app;
afterEach(async () => {
  const errors = app?.pageErrors ?? [];
  await app?.context.close();
  assert.deepEqual(
    errors.map((error) => error.message),
    [],
    'uncaught page errors',
  );
});

async function openManagement() {
  app = await openApp(browser, { hash: '#/management', base: backend.baseUrl });
  await waitForShell(app.page);
  await app.page.locator('#solutions-table-container table').waitFor();
  return app.page;
}

const api = async (path) => (await fetch(`${backend.baseUrl}/api${path}`)).json();
const rowIds = (page) =>
  page.locator('#solutions-table-container tr[data-id]').evaluateAll((rows) => rows.map((r) => r.dataset.id));
const toast = (page, text) => page.locator('.toast', { hasText: text }).first().waitFor();

async function createSolution(page, id, name) {
  await page.locator('#btn-new-solution').click();
  await page.locator('#solution-id').fill(id);
  await page.locator('#solution-name').fill(name);
  await page.locator('#solution-summary').fill(`${name} summary`);
  await page.locator('#btn-save').click();
  await toast(page, 'Solution created successfully');
}

async function editSolution(page, id) {
  await page.locator(`tr[data-id="${id}"] [data-row-action="edit"]`).click();
  await page.locator('#solution-modal').waitFor();
}

async function chooseZip(page, file) {
  const chooser = page.waitForEvent('filechooser');
  await page.locator('#btn-import-solution').click();
  await (await chooser).setFiles(file);
}

describe('management page', () => {
  test('creates a solution that appears in the table and the catalogue', async () => {
    const page = await openManagement();
    await page.locator('#btn-new-solution').click();
    const idField = page.locator('#solution-id');
    await idField.fill('3d_demo');
    assert.match(await idField.evaluate((el) => el.validationMessage), /Invalid solution ID/);
    await page.locator('#btn-save').click(); // refused by the form: nothing is sent
    assert.equal(await page.locator('#solution-modal').count(), 1);
    await idField.fill('');
    assert.equal(
      await page.locator('[data-tab-content="contentFiles"]').textContent(),
      'Save the solution first to manage content files and assets.',
    );
    await page.locator('#modal-close').click();

    await createSolution(page, 'e2e_demo', 'E2E Demo');
    await eventually(async () => (await rowIds(page)).includes('e2e_demo'), true, { message: 'row' });
    await page.evaluate(() => (location.hash = '#/solutions'));
    await page.locator('.solution-card[data-solution-id="e2e_demo"]').waitFor();
  });

  test('edits tags, links and the cover image', async () => {
    const page = await openManagement();
    await editSolution(page, 'e2e_demo');
    assert.equal(await page.locator('#solution-id').isDisabled(), true);
    await page.locator('#new-tag-input').fill('Vision ');
    await page.locator('#btn-add-tag').click();
    await toast(page, 'Tag added');
    await page.locator('#new-tag-input').fill('vision');
    await page.locator('#new-tag-input').press('Enter');
    await toast(page, 'Tag already exists');
    assert.deepEqual(await page.locator('#tags-editor [data-tag]').evaluateAll((c) => c.map((e) => e.dataset.tag)), [
      'vision',
    ]);

    await page.locator('#link-wiki').fill('https://wiki.example.org/e2e');
    await page.locator('#btn-save-links').click();
    await toast(page, 'Links saved');

    await page
      .locator('#cover-file-input')
      .setInputFiles({ name: 'cover.png', mimeType: 'image/png', buffer: COVER_PNG });
    await toast(page, 'File uploaded successfully');
    assert.match(await page.locator('#cover-drop-area').textContent(), /Uploaded: cover\.png/);

    const structure = await api('/solutions/e2e_demo/structure');
    assert.deepEqual(structure.intro.tags, ['vision']);
    assert.equal(structure.intro.links.wiki, 'https://wiki.example.org/e2e');
    assert.equal(structure.intro.cover_image, 'gallery/cover.png');

    await page.locator('#solution-name').fill('E2E Demo Edited');
    await page.locator('#btn-save').click();
    await toast(page, 'Solution updated successfully');
    await page.locator('tr[data-id="e2e_demo"] img.mgmt-thumb').waitFor();
    assert.match(await page.locator('tr[data-id="e2e_demo"]').textContent(), /E2E Demo Edited/);
  });

  test('edits and validates the guides, and previews the structure', async () => {
    const page = await openManagement();
    await editSolution(page, 'e2e_demo');
    await page.locator('.tab-btn[data-tab="contentFiles"]').click();
    const validation = page.locator('#content-validation');
    await eventually(() => validation.textContent(), 'Guide structure validateddefault (1 steps)', {
      message: 'validation',
    });

    // A Chinese guide without the step still loads, but no longer matches the English one.
    await page.locator('[data-filename="guide_zh.md"] [data-action="edit-content"]').click();
    const area = page.locator('#content-textarea');
    const text = await area.inputValue();
    await area.fill(text.slice(0, text.indexOf('### Step')));
    await page.locator('#btn-save-content').click();
    await toast(page, 'Content file saved');
    await eventually(async () => /1 validation error\(s\)/.test(await validation.textContent()), true, {
      message: 'mismatch',
    });

    await page.locator('[data-filename="guide.md"] [data-action="view-content"]').click();
    assert.match(await page.locator('#content-view-dialog textarea').inputValue(), /### Step: Set up \{#setup/);
    await page.locator('#btn-close-view').click();

    await page.locator('.tab-btn[data-tab="preview"]').click();
    const preview = page.locator('#preview-content');
    await eventually(async () => /EN\/ZH structure mismatch/.test(await preview.textContent()), true, {
      message: 'preview',
    });
    assert.match(await preview.textContent(), /Set up/);
  });

  test('exports a solution and imports it back with both conflict choices, then deletes it', async () => {
    const page = await openManagement();
    const download = page.waitForEvent('download');
    await page.locator('tr[data-id="e2e_demo"] [data-row-action="export"]').click();
    const zip = await (await download).path();
    assert.equal((await download).suggestedFilename(), 'e2e_demo.zip');

    await chooseZip(page, zip);
    await page.locator('#conflict-dialog').waitFor();
    assert.match(await page.locator('#conflict-dialog').textContent(), /e2e_demo: E2E Demo Edited/);
    await page.locator('#btn-conflict-rename').click();
    await page.locator('.mgmt-import-banner').waitFor();
    await eventually(() => page.evaluate(() => document.activeElement?.id), 'solution-id', { message: 'focus' });
    await page.locator('#solution-id').fill('e2e_copy');
    await page.locator('.tab-btn[data-tab="contentFiles"]').click();
    assert.equal(await page.locator('[data-tab-content="contentFiles"] .status-exists').count(), 4);
    await page.locator('#btn-save').click();
    await toast(page, 'Solution imported successfully');
    await eventually(async () => (await rowIds(page)).includes('e2e_copy'), true, { message: 'imported row' });

    await chooseZip(page, zip);
    await page.locator('#btn-conflict-overwrite').click();
    await page.locator('#solution-name').fill('E2E Overwritten');
    await page.locator('#btn-save').click();
    // The first import's toast may still be on screen: wait for the stored result instead.
    await eventually(async () => (await api('/solutions/e2e_demo')).name, 'E2E Overwritten', { message: 'overwrite' });

    await page.locator('tr[data-id="e2e_copy"] [data-row-action="delete"]').click();
    await page.locator('#delete-permanent').check();
    await page.locator('#btn-confirm-delete').click();
    await toast(page, 'Solution deleted successfully');
    await eventually(async () => (await rowIds(page)).includes('e2e_copy'), false, { message: 'deleted row' });
  });

  test('in Chinese, saving a shipped solution keeps its English texts and its category', async () => {
    app = await openApp(browser, { locale: 'zh-CN', hash: '#/management', base: backend.baseUrl });
    const { page } = app;
    await waitForShell(page);
    await editSolution(page, 'fx_gallery_technical');
    assert.equal(await page.locator('#solution-name').inputValue(), 'Gallery Technical');
    assert.equal(await page.locator('#solution-name-zh').inputValue(), '图库技术方案');
    assert.equal(await page.locator('#solution-summary').inputValue(), 'Only a gallery, two interfaces.');
    await page.locator('#btn-save').click();
    await toast(page, '方案更新成功');
    const english = await api('/solutions/fx_gallery_technical?lang=en');
    const chinese = await api('/solutions/fx_gallery_technical?lang=zh');
    assert.deepEqual(
      [english.name, english.summary, chinese.name, english.category],
      ['Gallery Technical', 'Only a gallery, two interfaces.', '图库技术方案', 'vision_ai'],
    );
  });

  test('a language switch keeps the open dialog and what was typed, in the new language', async () => {
    const page = await openManagement();
    await editSolution(page, 'e2e_demo');
    await page.locator('#solution-name').fill('Typed, not saved');
    await page.locator('.tab-btn[data-tab="assets"]').click();
    // The dialog covers the header; the switch comes from outside the dialog.
    await page.evaluate(() => document.getElementById('lang-toggle').click());
    await page.locator('.modal-title', { hasText: '编辑方案' }).waitFor();
    assert.equal(await page.locator('#solution-name').inputValue(), 'Typed, not saved');
    assert.equal(await page.locator('.tab-btn.active').getAttribute('data-tab'), 'assets');
    assert.equal(await page.locator('.page-title').first().textContent(), '方案管理');
  });

  test('Back closes the dialog of the page that was left', async () => {
    app = await openApp(browser, { hash: '#/solutions', base: backend.baseUrl });
    const { page } = app;
    await waitForShell(page);
    await page.locator('.nav-item[data-page="management"]').click();
    await editSolution(page, 'e2e_demo');
    await page.goBack();
    await page.locator('.solutions-grid, .empty-state').first().waitFor();
    assert.equal(await page.locator('#solution-modal').count(), 0);
  });

  test('a shipped solution offers no delete; the page says why', async () => {
    const page = await openManagement();
    await page.locator('tr[data-id="fx_no_images"] [data-row-action="delete"]').click();
    await toast(page, 'cannot be deleted');
    assert.equal(await page.locator('#delete-dialog').count(), 0);
  });

  test('the enable switch hides a solution from the catalogue', async () => {
    const page = await openManagement();
    await page.locator('tr[data-id="e2e_demo"] .switch').click();
    await toast(page, 'Solution disabled');
    assert.match(await page.locator('tr[data-id="e2e_demo"]').getAttribute('class'), /row-disabled/);
    const listed = (await api('/solutions')).map((s) => s.id);
    assert.equal(listed.includes('e2e_demo'), false);
  });
});
