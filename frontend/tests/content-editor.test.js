// @vitest-environment jsdom
// The content editor's savers and widgets: what reaches the backend for each edit.
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { debouncedSaver, mergePatches, SAVE_DELAY_MS } from '../src/editor/debounce.js';
import { descriptionFile, editingValue, localizedTextPatch } from '../src/editor/localized-fields.js';
import { blockToMarkdown, mountMarkdownEditor } from '../src/editor/markdown-editor.js';
import { InlineTextEditor, TagEditor } from '../src/editor/inline-widgets.js';
import { uploadPath } from '../src/editor/image-upload.js';
import { setLocalized } from '../src/editor/solution-editor.js';

let sent;
beforeEach(() => {
  vi.useFakeTimers();
  sent = [];
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url, init) => {
      sent.push({ url: String(url), method: init?.method, body: init?.body ? JSON.parse(init.body) : null });
      return new Response('{"success":true}', { status: 200, headers: { 'content-type': 'application/json' } });
    }),
  );
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  document.body.innerHTML = '';
});

describe('debounced savers', () => {
  test('two patches within the window are merged into one save, not lost', async () => {
    const save = vi.fn(async () => {});
    const saver = debouncedSaver(save, { merge: mergePatches });
    saver({ name: 'New title', name_i18n: { zh: '旧' } });
    vi.advanceTimersByTime(SAVE_DELAY_MS - 50);
    saver({ intro: { summary: 'New summary' } });
    saver({ intro: { stats: { difficulty: 'advanced' } } });
    await vi.advanceTimersByTimeAsync(SAVE_DELAY_MS);
    expect(save).toHaveBeenCalledTimes(1);
    expect(save).toHaveBeenCalledWith({
      name: 'New title',
      name_i18n: { zh: '旧' },
      intro: { summary: 'New summary', stats: { difficulty: 'advanced' } },
    });
  });

  test('without a merge the latest value wins; arrays are replaced whole', async () => {
    const save = vi.fn(async () => {});
    const saver = debouncedSaver(save);
    saver('first');
    saver('second');
    await vi.advanceTimersByTimeAsync(SAVE_DELAY_MS);
    expect(save.mock.calls).toEqual([['second']]);
    expect(mergePatches({ intro: { tags: ['a', 'b'] } }, { intro: { tags: ['c'] } })).toEqual({
      intro: { tags: ['c'] },
    });
  });

  test('a failed save is logged and later saves still run', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const save = vi.fn().mockRejectedValueOnce(new Error('down')).mockResolvedValue();
    const saver = debouncedSaver(save);
    saver(1);
    await vi.advanceTimersByTimeAsync(SAVE_DELAY_MS);
    saver(2);
    await vi.advanceTimersByTimeAsync(SAVE_DELAY_MS);
    expect(error).toHaveBeenCalledWith('autosave failed', expect.any(Error));
    expect(save.mock.calls).toEqual([[1], [2]]);
  });
});

describe('texts in the author language', () => {
  test.each([
    ['en', { name: 'T', name_i18n: { en: 'Old', zh: '旧' } }],
    ['zh', { name_i18n: { en: 'Old', zh: 'T' } }],
  ])('title patch in %s', (locale, patch) => {
    expect(localizedTextPatch('name', 'T', locale, { en: 'Old', zh: '旧' })).toEqual(patch);
  });

  test.each([
    [{ description_file: 'intro/description.md' }, 'zh', 'intro/description_zh.md'],
    [{ description_file: 'intro/description.md', description_file_i18n: { zh: 'intro/zh.md' } }, 'zh', 'intro/zh.md'],
    [{}, 'en', 'intro/description.md'],
    [{ description_file: 'intro/README' }, 'zh', 'intro/README_zh'],
  ])('description file of %j in %s', (solution, locale, file) => {
    expect(descriptionFile(solution, locale)).toBe(file);
  });

  test('array items keep the other language', () => {
    const item = { caption: '封面', caption_i18n: { en: 'Cover', zh: '封面' } };
    expect(editingValue(item, 'caption', 'zh')).toBe('封面');
    setLocalized(item, 'caption', '新封面', 'zh');
    expect(item.caption_i18n).toEqual({ en: 'Cover', zh: '新封面' });
    const english = { caption: 'Cover', caption_i18n: { en: 'Cover', zh: '封面' } };
    setLocalized(english, 'caption', 'Front', 'en');
    expect(english).toEqual({ caption: 'Front', caption_i18n: { en: 'Front', zh: '封面' } });
  });

  test('upload names replace white space and carry the time', () => {
    expect(uploadPath('intro/gallery', 'my  photo 1.png', undefined, 5)).toBe('intro/gallery/5_my_photo_1.png');
    expect(uploadPath('intro', 'a b.png', 2, 5)).toBe('intro/5_2_a_b.png');
  });
});

describe('mountMarkdownEditor', () => {
  test('missing options are reported and nothing is mounted', () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const unmount = mountMarkdownEditor({ container: document.createElement('div') });
    expect(error).toHaveBeenCalledWith('mountMarkdownEditor: missing required options');
    expect(unmount).toBeTypeOf('function');
  });

  test('an edit saves the block as Markdown for its part of the file', async () => {
    const container = document.createElement('div');
    container.innerHTML = '<h1>Title</h1><p>Text with <img src="/api/solutions/demo/assets/intro/a.png" alt="a"></p>';
    document.body.append(container);
    const unmount = mountMarkdownEditor({
      container,
      solutionId: 'demo',
      relFile: 'intro/description.md',
      section: { outside: ['Usage Notes'] },
    });
    expect(container.classList.contains('editor-wysiwyg')).toBe(true);
    container.dispatchEvent(new Event('input'));
    await vi.advanceTimersByTimeAsync(SAVE_DELAY_MS);
    expect(sent).toEqual([
      {
        url: '/api/editor/solutions/demo/markdown',
        method: 'PUT',
        body: {
          file: 'intro/description.md',
          content: '## Title\n\nText with ![a](intro/a.png)',
          section: { outside: ['Usage Notes'] },
        },
      },
    ]);
    unmount();
    expect(container.hasAttribute('contenteditable')).toBe(false);
  });

  test('pasted HTML is sanitised before it enters the block', () => {
    const container = document.createElement('div');
    document.body.append(container);
    mountMarkdownEditor({ container, solutionId: 'demo', relFile: 'intro/description.md' });
    const paste = new Event('paste', { cancelable: true });
    paste.clipboardData = { getData: () => '<p>kept</p><img src="x.png" onerror="alert(1)"><script>alert(2)</script>' };
    container.dispatchEvent(paste);
    expect(container.innerHTML).toBe('<p>kept</p><img src="x.png">');
    expect(blockToMarkdown(container)).toBe('kept\n\n![](x.png)');
  });
});

describe('inline widgets', () => {
  test('Escape restores the text and sends nothing; Enter saves the patch', () => {
    const element = document.createElement('h2');
    element.textContent = 'Old';
    document.body.append(element);
    const save = vi.fn();
    InlineTextEditor(element, { save, patchBuilder: (text) => ({ name: text }) });
    element.click();
    const input = element.querySelector('input');
    input.value = 'Changed';
    input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    expect(element.textContent).toBe('Old');
    expect(save).not.toHaveBeenCalled();
    element.click();
    element.querySelector('input').value = 'New';
    element.querySelector('input').dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter' }));
    expect(save).toHaveBeenCalledWith({ name: 'New' });
  });

  test('an existing tag added again changes nothing; removing saves the rest', async () => {
    const container = document.createElement('div');
    document.body.append(container);
    const save = vi.fn();
    TagEditor(container, { initialTags: ['a', 'b'], save });
    container.querySelector('.tag-add').click();
    const input = document.querySelector('.confirm-overlay .confirm-input');
    input.value = ' a ';
    document.querySelector('.confirm-overlay .confirm-ok').click();
    await vi.advanceTimersByTimeAsync(0);
    expect(save).not.toHaveBeenCalled();
    container.querySelector('.tag-chip-remove[data-index="0"]').click();
    expect(save).toHaveBeenCalledWith(['b']);
  });
});

describe('leaving the editor', () => {
  test('pending saves are flushed on request and dropped on cancel', async () => {
    const { cancelAllSavers, flushAllSavers } = await import('../src/editor/debounce.js');
    const save = vi.fn(async () => {});
    const first = debouncedSaver(save);
    const second = debouncedSaver(save);
    first('kept');
    await flushAllSavers();
    expect(save.mock.calls).toEqual([['kept']]);
    second('dropped');
    cancelAllSavers();
    await vi.advanceTimersByTimeAsync(SAVE_DELAY_MS);
    expect(save).toHaveBeenCalledTimes(1);
  });
});

describe('device groups', () => {
  test.each([
    ['the default removed passes to the first remaining option', ['pc', 'cam', 'pi'], 'pc', 'pc', 'cam'],
    ['another option removed keeps the default', ['pc', 'cam'], 'pc', 'cam', 'pc'],
    ['the last option removed leaves no default', ['pc'], 'pc', 'pc', undefined],
  ])('%s', async (_, refs, initialDefault, removed, expectedDefault) => {
    const { removeOption } = await import('../src/editor/device-group-editor.js');
    const group = { id: 'g', default: initialDefault, options: refs.map((ref) => ({ device_ref: ref })) };
    removeOption(group, removed);
    expect(group.default).toBe(expectedDefault);
    expect(group.options.map((option) => option.device_ref)).toEqual(refs.filter((ref) => ref !== removed));
  });

  test('the picker lists catalog devices not yet in the group, filtered by name', async () => {
    const { DeviceGroupEditor } = await import('../src/editor/device-group-editor.js');
    const container = document.createElement('div');
    document.body.append(container);
    const onChange = vi.fn();
    DeviceGroupEditor(container, {
      initialGroups: [{ id: 'g', type: 'single', required: true, options: [{ device_ref: 'pc' }] }],
      catalog: [
        { id: 'pc', name: 'PC' },
        { id: 'cam', name: 'USB Camera' },
        { id: 'pi', name: 'Raspberry Pi' },
      ],
      onChange,
    });
    container.querySelector('[data-add="g"]').click();
    const search = container.querySelector('.device-picker-search');
    search.value = 'CAM';
    search.dispatchEvent(new Event('input', { bubbles: true }));
    expect([...container.querySelectorAll('[data-pick]')].map((button) => button.dataset.pick)).toEqual(['cam']);
    container.querySelector('[data-pick="cam"]').click();
    expect(onChange).toHaveBeenLastCalledWith([
      {
        id: 'g',
        type: 'single',
        required: true,
        default: 'cam',
        options: [{ device_ref: 'pc' }, { device_ref: 'cam' }],
      },
    ]);
    expect(container.querySelector('.device-picker-popover')).toBeNull();
  });
});
