import assert from 'node:assert/strict';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, afterEach, before, describe, test } from 'node:test';
import { eventually, launchBrowser, openApp, startBackend, waitForShell } from './harness.js';

// Its own backend with the editor switched on and a data directory of its own: the edits
// made here land in that directory's library and are read back from the disk.
const FIXTURES = join(dirname(fileURLToPath(import.meta.url)), 'fixtures', 'editor');
const ORIGINAL = join(FIXTURES, 'fx_editor');

let browser;
let backend;
before(async () => {
  browser = await launchBrowser();
  backend = await startBackend({ solutionsDir: FIXTURES, env: { QX_EDITOR_ENABLED: '1' } });
});
after(async () => {
  await browser?.close();
  await backend?.stop();
});

let app;
afterEach(async () => {
  const errors = app?.pageErrors ?? [];
  await app?.context.close();
  app = null;
  assert.deepEqual(
    errors.map((error) => error.message),
    [],
    'uncaught page errors',
  );
});

const library = () => join(backend.dataDir, 'solutions', 'fx_editor');
const read = (dir, file) => readFileSync(join(dir, file), 'utf8');
/** Every file below `dir` with its bytes (as Base64, so binary files compare exactly). */
function tree(dir) {
  const files = {};
  const walk = (current) => {
    for (const name of readdirSync(current)) {
      const path = join(current, name);
      if (statSync(path).isDirectory()) walk(path);
      else files[relative(dir, path)] = readFileSync(path).toString('base64');
    }
  };
  walk(dir);
  return files;
}
const from = (text, marker) => text.slice(text.indexOf(marker));
const api = (path, init) => fetch(`${backend.baseUrl}/api${path}`, init);

async function openSolution(locale) {
  app = await openApp(browser, { hash: '#/solution/fx_editor', base: backend.baseUrl, storage: { locale } });
  await waitForShell(app.page);
  await app.page.locator('.solution-title').waitFor();
  return app.page;
}

async function enter(page) {
  await page.locator('#editor-enter-btn').click();
  await page.locator('#editor-top-bar').waitFor();
}

/** Types at the end of the main description's first paragraph. */
async function appendToMainText(page, text) {
  const paragraph = page.locator('.markdown-content-intro p').first();
  await paragraph.click();
  await page.keyboard.press('End');
  await page.keyboard.type(text);
}

describe('content editor', () => {
  test('block edits in English and Chinese change only their block and language', async () => {
    let page = await openSolution('en');
    await enter(page);
    assert.match(await page.locator('#editor-top-bar').innerText(), /编辑中: fx_editor\s+·\s+撰写语言: English/);
    await appendToMainText(page, ' Edited EN.');
    await eventually(() => read(library(), 'intro/description.md').includes('The English main text. Edited EN.'), true);
    const english = read(library(), 'intro/description.md');
    assert.equal(from(english, '## Usage Notes'), from(read(ORIGINAL, 'intro/description.md'), '## Usage Notes'));
    assert.equal(read(library(), 'intro/description_zh.md'), read(ORIGINAL, 'intro/description_zh.md'));

    // Two inline fields within one debounce window: both land.
    await page.locator('.solution-title').click();
    await page.locator('.solution-title input').fill('Edited Title');
    await page.locator('.solution-title input').press('Enter');
    await page.locator('.solution-summary').click();
    await page.locator('.solution-summary textarea').fill('Edited summary.');
    await page.locator('.solution-summary textarea').blur();
    await eventually(async () => {
      const solution = await (await api('/solutions/fx_editor?lang=en')).json();
      return [solution.name, solution.summary];
    }, ['Edited Title', 'Edited summary.']);
    await app.context.close();
    app = null;

    page = await openSolution('zh');
    await enter(page);
    await appendToMainText(page, '已编辑。');
    await eventually(() => read(library(), 'intro/description_zh.md').includes('中文正文。已编辑。'), true);
    const chinese = read(library(), 'intro/description_zh.md');
    assert.equal(from(chinese, '## 使用须知'), from(read(ORIGINAL, 'intro/description_zh.md'), '## 使用须知'));
    assert.equal(read(library(), 'intro/description.md'), english);
    await page.locator('.solution-title').click();
    await page.locator('.solution-title input').fill('中文标题');
    await page.locator('.solution-title input').press('Enter');
    await eventually(async () => (await (await api('/solutions/fx_editor?lang=zh')).json()).name, '中文标题');
    const both = await (await api('/solutions/fx_editor?lang=en')).json();
    assert.equal(both.name, 'Edited Title');
    assert.deepEqual(both.tags, ['edit', 'demo']);
  });

  test('the deploy guide saves only the chosen preset of its language', async () => {
    app = await openApp(browser, { hash: '#/deploy/fx_editor', base: backend.baseUrl, storage: { locale: 'zh' } });
    const { page } = app;
    await waitForShell(page);
    await page.locator('#editor-guide-toggle').click();
    const content = page.locator('#deploy-preset-section-content.editor-wysiwyg');
    await content.waitFor();
    await content.locator('p').first().click();
    await page.keyboard.press('End');
    await page.keyboard.type('新增。');
    const before = read(ORIGINAL, 'deploy/guide_zh.md');
    await eventually(() => read(library(), 'deploy/guide_zh.md').includes('新增。'), true);
    const after = read(library(), 'deploy/guide_zh.md');
    const edited = after.includes('基础组合的文字。新增。') ? '基础组合的文字。' : '扩展组合的文字。';
    assert.equal(after, before.replace(edited, `${edited}新增。`));
    assert.equal(read(library(), 'deploy/guide.md'), read(ORIGINAL, 'deploy/guide.md'));
  });

  test('discard restores the snapshot byte for byte', async () => {
    const page = await openSolution('en');
    await enter(page);
    const snapshot = tree(library());
    await appendToMainText(page, ' Gone soon.');
    await page.locator('.tags-container .tag-chip-remove').first().click();
    await eventually(() => read(library(), 'intro/description.md').includes('Gone soon.'), true);
    await page.locator('#editor-top-bar .editor-discard-btn').click();
    await page.locator('.confirm-ok').click();
    await eventually(() => JSON.stringify(tree(library())), JSON.stringify(snapshot));
  });

  test('export writes a zip under the exports directory that imports back', async () => {
    const page = await openSolution('en');
    await enter(page);
    await page.locator('#editor-top-bar [data-editor-action="export"]').click();
    const message = await page.locator('.confirm-message').innerText();
    const zipPath = message.replace(/^Zip 已生成: /, '');
    assert.equal(dirname(dirname(zipPath)), join(backend.dataDir, 'exports'));
    await page.locator('.confirm-ok').click();

    const form = new FormData();
    form.append('file', new Blob([readFileSync(zipPath)]), 'fx_editor.zip');
    const parsed = await (await api('/solutions/import/parse', { method: 'POST', body: form })).json();
    assert.equal(parsed.solution_id, 'fx_editor');
    const current = await (await api('/solutions/fx_editor?lang=en')).json();
    const applied = await api('/solutions/import/apply', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({
        temp_id: parsed.temp_id,
        id: 'fx_editor_copy',
        conflict_resolution: 'cancel',
        name: parsed.name,
        name_i18n: parsed.name_i18n?.zh ?? '',
        summary: parsed.summary,
        summary_i18n: parsed.summary_i18n?.zh ?? '',
        category: parsed.category,
        solution_type: parsed.solution_type,
        difficulty: parsed.difficulty,
        estimated_time: parsed.estimated_time,
      }),
    });
    assert.equal(applied.status, 200, await applied.text());
    const copy = tree(join(backend.dataDir, 'solutions', 'fx_editor_copy'));
    const original = tree(library());
    delete copy['solution.yaml'];
    delete original['solution.yaml'];
    assert.deepEqual(copy, original);
    const imported = await (await api('/solutions/fx_editor_copy?lang=en')).json();
    assert.deepEqual(
      [imported.name, imported.summary, imported.tags, imported.gallery],
      [
        current.name,
        current.summary,
        current.tags,
        current.gallery.map((item) => ({ ...item, src: item.src.replace('fx_editor', 'fx_editor_copy') })),
      ],
    );
  });

  test('deploy-time fields, oversized images and SVG are refused', async () => {
    const manifest = read(library(), 'solution.yaml');
    const patched = await api('/editor/solutions/fx_editor/yaml', {
      method: 'PUT',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ deployment: { steps: [{ id: 'run', type: 'script', script: { run: 'rm -rf ~' } }] } }),
    });
    assert.equal(patched.status, 422);
    assert.equal(read(library(), 'solution.yaml'), manifest);

    const upload = async (bytes, target) => {
      const form = new FormData();
      form.append('file', new Blob([bytes]), 'upload');
      form.append('target_path', target);
      try {
        return (await api('/editor/solutions/fx_editor/image', { method: 'POST', body: form })).status;
      } catch {
        return 'connection closed'; // the service may stop reading a body past its limit
      }
    };
    const png = readFileSync(join(ORIGINAL, 'intro', 'cover.png'));
    const big = Buffer.concat([png, Buffer.alloc(50 * 1024 * 1024)]);
    assert.ok([413, 'connection closed'].includes(await upload(big, 'intro/big.png')));
    assert.equal(
      await upload('<svg xmlns="http://www.w3.org/2000/svg"><script>alert(1)</script></svg>', 'intro/x.svg'),
      415,
    );
    assert.equal(await upload(png, 'intro/ok.png'), 200);
    const names = readdirSync(join(library(), 'intro'));
    assert.ok(names.includes('ok.png') && !names.includes('big.png') && !names.includes('x.svg'), names.join(','));
  });
});
