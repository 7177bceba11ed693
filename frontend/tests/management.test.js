// @vitest-environment jsdom
// The management page's rules: file lists, sizes, the id rule, the validation box and the
// shared file-drop helper.
import { afterEach, describe, expect, test, vi } from 'vitest';
import { acceptsName, attachFileDrop } from '../src/editor/file-drop.js';
import { idValidityMessage } from '../src/pages/management/basic-form.js';
import { flattenFiles, formatSize, groupByDirectory, packageAssetPaths } from '../src/pages/management/files.js';
import { presetSummary, structurePreview, validationBox } from '../src/pages/management/structure-views.js';

afterEach(() => {
  delete window.__ORVANTA_HOST__;
  vi.resetModules();
});

describe('file lists', () => {
  test('the tree is flattened depth-first with sizes and kinds', () => {
    const tree = [
      { type: 'file', path: 'guide.md', name: 'guide.md', size: 10, extension: '.md' },
      {
        type: 'directory',
        name: 'gallery',
        children: [
          { type: 'file', path: 'gallery/a.png', name: 'a.png', size: 1536, extension: '.png' },
          {
            type: 'directory',
            name: 'deep',
            children: [{ type: 'file', path: 'gallery/deep/x.yml', name: 'x.yml', extension: '.yml' }],
          },
        ],
      },
      { type: 'file', path: 'run.py', name: 'run.py', size: 5, extension: '.py' },
    ];
    expect(flattenFiles(tree)).toEqual([
      { path: 'guide.md', name: 'guide.md', size: 10, kind: 'text' },
      { path: 'gallery/a.png', name: 'a.png', size: 1536, kind: 'binary' },
      { path: 'gallery/deep/x.yml', name: 'x.yml', size: 0, kind: 'text' },
      { path: 'run.py', name: 'run.py', size: 5, kind: 'text' },
    ]);
  });

  test.each([
    [1023, '1023 B'],
    [1536, '1.5 KB'],
    [1024 * 1024 * 2.25, '2.3 MB'],
  ])('%d bytes are shown as %s', (bytes, text) => {
    expect(formatSize(bytes)).toBe(text);
  });

  test('groups keep the order in which directories are first met', () => {
    const groups = groupByDirectory([{ path: 'b/1' }, { path: 'top' }, { path: 'a/2' }, { path: 'b/3' }]);
    expect(groups.map((group) => [group.directory, group.files.length])).toEqual([
      ['b', 2],
      ['.', 1],
      ['a', 1],
    ]);
  });

  test('a package lists its assets without content files and solution.yaml', () => {
    expect(packageAssetPaths(['solution.yaml', 'guide.md', 'description_zh.md', 'deploy/run.sh'])).toEqual([
      'deploy/run.sh',
    ]);
  });
});

describe('solution id rule', () => {
  test.each([
    ['3d_demo', false],
    ['Demo', false],
    ['demo-x', false],
    ['demo_3d', true],
    ['', true],
  ])('%s accepted: %s', (id, accepted) => {
    expect(idValidityMessage(id) === '').toBe(accepted);
  });
});

describe('guide validation box', () => {
  const valid = {
    valid: true,
    warnings: [],
    errors: [],
    en_presets: ['basic', 'pro'],
    en_steps_by_preset: { basic: [1, 2, 3], pro: [1, 2, 3, 4, 5] },
  };

  test('lists presets with their step counts in both languages', () => {
    expect(presetSummary(valid, 'en')).toBe('basic (3 steps), pro (5 steps)');
    expect(presetSummary(valid, 'zh')).toBe('basic (3步), pro (5步)');
    expect(presetSummary({ en_presets: [] }, 'zh')).toBe('无组合');
  });

  test('a missing Chinese guide wins over a valid answer', () => {
    const html = validationBox(
      { ...valid, warnings: [{ message: 'Chinese guide not found (deploy/guide_zh.md)' }] },
      'en',
    );
    expect(html).toContain('Only English guide found');
    expect(html).not.toContain('validated');
  });

  test('errors are counted and listed with escaped type and message', () => {
    const html = validationBox(
      { valid: false, warnings: [], errors: [{ type: 'structure_mismatch', message: 'step <b> missing' }] },
      'en',
    );
    expect(html).toContain('1 validation error(s)');
    expect(html).toContain('<strong>structure_mismatch</strong>: step &lt;b&gt; missing');
  });
});

test('the structure preview marks defaults and escapes data', () => {
  const html = structurePreview({
    presets: [
      {
        id: 'p',
        name: '<i>P</i>',
        is_default: true,
        steps: [{ id: 's', type: 'script', required: true, targets: [{ id: 't', name: 'T', is_default: true }] }, {}],
      },
    ],
    validation: { valid: false },
  });
  expect(html).toContain('&lt;i&gt;P&lt;/i&gt;');
  expect(html).toContain('target-default');
  expect(html).toContain('T (#t)');
  expect(html).toContain('Untitled');
  expect(html).toContain('EN/ZH structure mismatch');
  expect(structurePreview({ presets: [] })).toContain('No deploy presets found in guide.md');
});

describe('attachFileDrop', () => {
  const drop = (element, files) => {
    const event = new Event('drop', { bubbles: true, cancelable: true });
    event.dataTransfer = { files };
    element.dispatchEvent(event);
    return event;
  };

  test('extensions are matched case-insensitively; no list accepts everything', () => {
    expect(acceptsName(['.png'])('COVER.PNG')).toBe(true);
    expect(acceptsName(['.png'])('notes.md')).toBe(false);
    expect(acceptsName(undefined)('anything')).toBe(true);
  });

  test('only accepted files are handed over, and nothing after detaching', () => {
    const element = document.createElement('div');
    const onFiles = vi.fn();
    const detach = attachFileDrop(element, onFiles, { accept: ['.png'] });
    const png = new File(['x'], 'a.png');
    expect(drop(element, [png, new File(['y'], 'b.txt')]).defaultPrevented).toBe(true);
    drop(element, [new File(['y'], 'b.txt')]);
    expect(onFiles).toHaveBeenCalledTimes(1);
    expect(onFiles).toHaveBeenCalledWith({ files: [png] });
    detach();
    drop(element, [png]);
    expect(onFiles).toHaveBeenCalledTimes(1);
  });

  test('in the host, desktop drops inside the element are read through read_file_as_bytes', async () => {
    let deliver;
    const invoke = vi.fn(async (command, { path }) => {
      if (path.endsWith('missing.png')) throw new Error('read failed');
      return [1, 2, 3];
    });
    window.__ORVANTA_HOST__ = {
      invoke,
      listen: async (_event, handler) => {
        deliver = handler;
        return () => {
          deliver = null;
        };
      },
    };
    vi.resetModules();
    const { attachFileDrop: attachInHost } = await import('../src/editor/file-drop.js');
    const element = document.createElement('div');
    element.getBoundingClientRect = () => ({ left: 0, top: 0, right: 100, bottom: 100 });
    const onFiles = vi.fn();
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    attachInHost(element, onFiles, { accept: ['.png'] });
    await Promise.resolve();
    await deliver({
      payload: { paths: ['/home/u/a.png', '/home/u/missing.png', '/home/u/b.txt'], position: { x: 200, y: 5 } },
    });
    expect(onFiles).not.toHaveBeenCalled();
    await deliver({
      payload: { paths: ['/home/u/a.png', '/home/u/missing.png', '/home/u/b.txt'], position: { x: 50, y: 5 } },
    });
    expect(invoke).toHaveBeenCalledTimes(2);
    expect(onFiles).toHaveBeenCalledTimes(1);
    const { files, paths } = onFiles.mock.calls[0][0];
    expect(paths).toEqual(['/home/u/a.png']);
    expect(files[0].name).toBe('a.png');
    expect(files[0].size).toBe(3);
  });
});
