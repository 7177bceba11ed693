// @vitest-environment jsdom
// The solution dialog's bilingual fields and its life across a language change.
import { afterEach, beforeAll, beforeEach, describe, expect, test, vi } from 'vitest';
import { solutionsApi } from '../src/core/api/solutions.js';
import { i18n } from '../src/core/i18n.js';
import { router } from '../src/core/router.js';
import { Toast } from '../src/core/toast.js';
import { bilingualText, tagLists, tagUpdateBody } from '../src/pages/management/basic-form.js';
import { renderManagementPage } from '../src/pages/management/management-page.js';

// A shipped solution as the table lists it in Chinese: the plain fields carry Chinese.
const chineseRow = {
  id: 'demo',
  name: '演示',
  name_i18n: { en: 'Demo', zh: '演示' },
  summary: '中文简介',
  summary_i18n: { en: 'English summary', zh: '中文简介' },
  estimated_time: '2 分钟',
  estimated_time_i18n: { en: '2 min', zh: '2 分钟' },
  category: 'general',
  difficulty: 'beginner',
};
const structure = { intro: { tags: ['api'], tags_zh: ['接口'], links: {} } };
const flush = async () => {
  for (let i = 0; i < 10; i += 1) await Promise.resolve();
};
const $ = (selector) => document.querySelector(selector);

async function openEditDialog() {
  await renderManagementPage();
  $('tr[data-id="demo"] [data-row-action="edit"]').click();
  await flush();
  expect($('#solution-modal')).not.toBeNull();
}

// The page wires its delegated listeners once, on the shell's lasting content area.
beforeAll(() => {
  document.body.innerHTML = '<div id="content-area"></div><div id="modal-container"></div>';
});
beforeEach(() => {
  $('#modal-container').innerHTML = '';
  vi.spyOn(solutionsApi, 'list').mockResolvedValue([chineseRow]);
  vi.spyOn(solutionsApi, 'getStructure').mockResolvedValue(structuredClone(structure));
  vi.spyOn(solutionsApi, 'listFiles').mockResolvedValue({ files: [] });
  vi.spyOn(Toast, 'success').mockImplementation(() => null);
  vi.spyOn(Toast, 'error').mockImplementation(() => null);
  router.currentRoute = 'management';
  i18n.locale = 'zh';
});
afterEach(() => {
  router.currentRoute = null;
  i18n.locale = 'en';
});

describe('bilingual fields', () => {
  test.each([
    ['a Chinese row reads English from _i18n', chineseRow, 'name', { en: 'Demo', zh: '演示' }],
    ['an English-only row', { name: 'Solo' }, 'name', { en: 'Solo', zh: '' }],
    ['a map without en falls back to the field', { name: 'X', name_i18n: { zh: '叉' } }, 'name', { en: 'X', zh: '叉' }],
    ['nothing at all', null, 'name', { en: '', zh: '' }],
  ])('%s', (_, source, field, expected) => {
    expect(bilingualText(source, field)).toEqual(expected);
  });

  test('editing in the Chinese UI fills and saves the English fields with English texts', async () => {
    const update = vi.spyOn(solutionsApi, 'update').mockResolvedValue({});
    await openEditDialog();
    expect($('#solution-name').value).toBe('Demo');
    expect($('#solution-name-zh').value).toBe('演示');
    expect($('#solution-summary').value).toBe('English summary');
    expect($('#solution-time').value).toBe('2 min');
    expect($('#solution-time-zh').value).toBe('2 分钟');
    $('#solution-time-zh').value = '3 分钟';
    $('#btn-save').click();
    await flush();
    expect(update).toHaveBeenCalledWith(
      'demo',
      expect.objectContaining({
        name: 'Demo',
        name_i18n: '演示',
        summary: 'English summary',
        summary_i18n: '中文简介',
        estimated_time: '2 min',
        estimated_time_i18n: '3 分钟',
      }),
    );
  });

  test('a category outside the form vocabulary is kept, not replaced by the first option', async () => {
    solutionsApi.list.mockResolvedValue([{ ...chineseRow, category: 'vision_ai' }]);
    await openEditDialog();
    expect($('#solution-category').value).toBe('vision_ai');
  });

  test('a new solution starts with an estimated time in each language', async () => {
    await renderManagementPage();
    $('#btn-new-solution').click();
    expect([$('#solution-time').value, $('#solution-time-zh').value]).toEqual(['30min', '30分钟']);
  });
});

describe('tags in both languages', () => {
  test('each language has its own list; a Chinese edit sends both lists, an English edit only English', async () => {
    const updateTags = vi.spyOn(solutionsApi, 'updateTags').mockResolvedValue({});
    await openEditDialog();
    const chips = (id) => [...document.querySelectorAll(`#${id} [data-tag]`)].map((chip) => chip.dataset.tag);
    expect([chips('tags-editor'), chips('tags-editor-zh')]).toEqual([['api'], ['接口']]);

    $('#new-tag-input-zh').value = '传感器';
    $('#btn-add-tag-zh').click();
    await flush();
    expect(updateTags).toHaveBeenLastCalledWith('demo', { en: ['api'], zh: ['接口', '传感器'] });
    expect(chips('tags-editor-zh')).toEqual(['接口', '传感器']);

    $('#tags-editor [data-tag="api"] .mgmt-tag-remove').click();
    await flush();
    expect(updateTags).toHaveBeenLastCalledWith('demo', []);
    expect(chips('tags-editor')).toEqual([]);
    expect(chips('tags-editor-zh')).toEqual(['接口', '传感器']);
  });

  test('tags_i18n is read like tags_zh, and the body shape follows the edited language', () => {
    const lists = tagLists({ tags: ['a'], tags_i18n: { zh: ['甲'] } });
    expect(lists).toEqual({ en: ['a'], zh: ['甲'] });
    expect(tagUpdateBody('en', lists)).toEqual(['a']);
    expect(tagUpdateBody('zh', lists)).toEqual({ en: ['a'], zh: ['甲'] });
  });
});

describe('language change with the dialog open', () => {
  test('keeps the dialog, its tab and typed input, and redraws its texts', async () => {
    await openEditDialog();
    $('#solution-name').value = 'Typed but unsaved';
    $('#new-tag-input').value = 'half';
    $('.tab-btn[data-tab="assets"]').click();
    expect($('.modal-title').textContent).toBe('编辑方案');

    i18n.locale = 'en';
    await flush();
    expect($('#solution-modal')).not.toBeNull();
    expect($('.modal-title').textContent).toBe('Edit Solution');
    expect($('#btn-save').textContent).toBe('Save');
    expect($('#solution-name').value).toBe('Typed but unsaved');
    expect($('#new-tag-input').value).toBe('half');
    expect($('.tab-btn.active').dataset.tab).toBe('assets');
    expect($('#solution-id').disabled).toBe(true);
  });

  test('a nested dialog stays open with its text', async () => {
    vi.spyOn(solutionsApi, 'getContent').mockResolvedValue({ content: 'guide text' });
    await openEditDialog();
    $('.tab-btn[data-tab="contentFiles"]').click();
    $('[data-filename="guide.md"] [data-action="edit-content"]')?.click();
    await flush();
    const area = $('#content-textarea');
    expect(area).not.toBeNull();
    area.value = 'edited guide';
    i18n.locale = 'en';
    await flush();
    expect($('#content-textarea')?.value).toBe('edited guide');
  });

  test('leaving and coming back opens the page without the dialog', async () => {
    await openEditDialog();
    await renderManagementPage();
    expect($('#solution-modal')).toBeNull();
  });
});

describe('nested upload dialog', () => {
  afterEach(() => {
    delete window.__ORVANTA_HOST__;
    vi.resetModules();
  });

  test('closing or replacing it detaches the host drop listener it added', async () => {
    const unlisten = vi.fn();
    window.__ORVANTA_HOST__ = { invoke: vi.fn(), listen: vi.fn(async () => unlisten) };
    vi.resetModules();
    $('#modal-container').innerHTML = '<div id="nested-dialog-container"></div>';
    const { openUploadDialog, closeNested } = await import('../src/pages/management/nested-dialogs.js');
    const options = { id: 'up', title: 'Up', areaId: 'a', inputId: 'i', onUpload: vi.fn() };
    openUploadDialog(options);
    await flush();
    openUploadDialog(options);
    await flush();
    expect(unlisten).toHaveBeenCalledTimes(1);
    closeNested();
    expect(unlisten).toHaveBeenCalledTimes(2);
    expect(window.__ORVANTA_HOST__.listen).toHaveBeenCalledTimes(2);
  });
});

describe('delete', () => {
  beforeEach(() => {
    i18n.locale = 'en';
    vi.spyOn(Toast, 'warning').mockImplementation(() => null);
  });

  test('a shipped solution offers no delete dialog and says why; nothing is sent', async () => {
    solutionsApi.getStructure.mockResolvedValue({ layer: 'builtin', intro: {} });
    const remove = vi.spyOn(solutionsApi, 'delete');
    await renderManagementPage();
    $('tr[data-id="demo"] [data-row-action="delete"]').click();
    await flush();
    expect($('#delete-dialog')).toBeNull();
    expect(Toast.warning).toHaveBeenCalledWith(
      'This solution ships with the application and cannot be deleted; switch it off instead.',
    );
    expect(remove).not.toHaveBeenCalled();
  });

  test('a row that names a shipped layer shows no Delete button', async () => {
    solutionsApi.list.mockResolvedValue([{ ...chineseRow, layer: 'builtin' }]);
    await renderManagementPage();
    expect($('tr[data-id="demo"] [data-row-action="delete"]')).toBeNull();
    expect($('tr[data-id="demo"] [data-row-action="edit"]')).not.toBeNull();
  });

  test('a library solution opens the dialog; a failed delete reports the error and closes it', async () => {
    solutionsApi.getStructure.mockResolvedValue({ layer: 'library', intro: {} });
    vi.spyOn(solutionsApi, 'delete').mockRejectedValue(new Error('disk full'));
    await renderManagementPage();
    $('tr[data-id="demo"] [data-row-action="delete"]').click();
    await flush();
    $('#btn-confirm-delete').click();
    await flush();
    expect(Toast.error).toHaveBeenCalledWith('Failed to delete solution: disk full');
    expect($('#delete-dialog')).toBeNull();
  });
});
