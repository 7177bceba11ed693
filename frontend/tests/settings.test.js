// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { apiKeysApi } from '../src/core/api/api-keys.js';
import { Toast } from '../src/core/toast.js';
import { keyList, keyNameProblem, keysSectionHtml, showKeptSecret, wireKeys } from '../src/pages/settings/api-keys.js';
import { docsBodyHtml, groupOperations } from '../src/pages/settings/api-docs-viewer.js';
import { createClickCounter } from '../src/pages/settings/click-counter.js';
import { contentUpdatesHtml, createContentUpdates } from '../src/pages/settings/content-updates.js';
import { formatSize } from '../src/pages/settings/format-size.js';
import { serverAddress } from '../src/pages/settings/server-address.js';
import { loadVersionText } from '../src/pages/settings/version-text.js';

beforeEach(() => {
  document.body.innerHTML = '';
});
afterEach(() => vi.useRealTimers());

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('API key list', () => {
  test.each([[null], [{ detail: 'x' }], ['keys'], [undefined]])('%o counts as no keys', (answer) => {
    expect(keyList(answer)).toEqual([]);
  });

  test('rows show escaped names, dates or "Never", and delete by id only when there is one', () => {
    document.body.innerHTML = keysSectionHtml([
      { id: 'k1', name: '<b>ci</b>', created_at: '2026-01-02T03:04:05Z', last_used_at: null },
      { name: 'legacy', created_at: '2026-01-02T03:04:05Z', last_used_at: '2026-02-03T04:05:06Z' },
    ]);
    const names = [...document.querySelectorAll('.api-key-name')].map((el) => el.innerHTML);
    expect(names).toEqual(['&lt;b&gt;ci&lt;/b&gt;', 'legacy']);
    const [first, second] = document.querySelectorAll('.delete-key-btn');
    expect(first.dataset).toMatchObject({ keyId: 'k1', keyName: '<b>ci</b>' });
    expect(second.dataset.keyId).toBeUndefined();
    expect(document.body.textContent).toContain('Never');
    expect(document.body.textContent).not.toContain('Create an API key');

    document.body.innerHTML = keysSectionHtml([]);
    expect(document.body.textContent).toContain('Create an API key to allow external access');
  });

  function mountKeys(keys) {
    document.body.innerHTML = `<div id="area"><div id="new-key-display" class="hidden"></div><div id="api-keys-section">${keysSectionHtml(keys)}</div></div>`;
    const area = document.getElementById('area');
    wireKeys(area);
    return area;
  }

  test.each([
    ['only spaces', '   ', 'Enter a name for the key'],
    ['101 characters', 'k'.repeat(101), 'The key name is too long (at most 100 characters)'],
  ])('a name of %s sends nothing, says why and puts the focus back in the input', async (_, name, message) => {
    const create = vi.spyOn(apiKeysApi, 'create');
    const error = vi.spyOn(Toast, 'error').mockImplementation(() => null);
    const area = mountKeys([]);
    area.querySelector('#new-key-name').value = name;
    area.querySelector('#create-key-btn').click();
    await flush();
    expect(create).not.toHaveBeenCalled();
    expect(error).toHaveBeenCalledWith(message);
    expect(document.activeElement?.id).toBe('new-key-name');
  });

  test.each([
    ['40 Chinese characters (120 bytes)', '密'.repeat(40)],
    ['100 characters outside the BMP (200 UTF-16 units)', '🔑'.repeat(100)],
  ])('a name of %s is accepted', (_, name) => {
    expect(keyNameProblem(name)).toBe('');
    expect(keysSectionHtml([])).not.toContain('maxlength');
  });

  test('the created key survives a redraw of the card until it is hidden', async () => {
    vi.spyOn(apiKeysApi, 'create').mockResolvedValue({ api_key: 'qx_kept' });
    vi.spyOn(apiKeysApi, 'list').mockResolvedValue([]);
    let area = mountKeys([]);
    area.querySelector('#new-key-name').value = 'ci';
    area.querySelector('#create-key-btn').click();
    await flush();
    area = mountKeys([]); // a language switch draws the card again
    showKeptSecret(area);
    expect(area.querySelector('.api-new-key-value').textContent).toBe('qx_kept');
    area.querySelector('#dismiss-key-btn').click();
    expect(area.querySelector('#new-key-display').classList.contains('hidden')).toBe(true);
    area = mountKeys([]);
    showKeptSecret(area);
    expect(area.querySelector('.api-new-key-value')).toBeNull();
  });

  test('a created key is shown once above the reloaded list, and the button comes back', async () => {
    vi.spyOn(apiKeysApi, 'create').mockResolvedValue({ api_key: 'qx_secret<1>' });
    vi.spyOn(apiKeysApi, 'list').mockResolvedValue([{ id: 'a', name: 'ci', created_at: '2026-01-01T00:00:00Z' }]);
    const area = mountKeys([]);
    area.querySelector('#new-key-name').value = '  ci  ';
    area.querySelector('#create-key-btn').click();
    await flush();
    await flush();
    expect(apiKeysApi.create).toHaveBeenCalledWith('ci');
    const display = area.querySelector('#new-key-display');
    expect(display.classList.contains('hidden')).toBe(false);
    expect(display.querySelector('.api-new-key-value').textContent).toBe('qx_secret<1>');
    expect(area.querySelector('#api-keys-section').textContent).not.toContain('qx_secret');
    const button = area.querySelector('#create-key-btn');
    expect([button.disabled, button.textContent]).toEqual([false, 'Create Key']);
  });

  test('a key without an id is deleted by name after confirmation', async () => {
    const byName = vi.spyOn(apiKeysApi, 'deleteByName').mockResolvedValue({ deleted: true });
    const byId = vi.spyOn(apiKeysApi, 'deleteById');
    vi.spyOn(apiKeysApi, 'list').mockResolvedValue([]);
    const area = mountKeys([{ name: 'legacy', created_at: '2026-01-01T00:00:00Z' }]);
    area.querySelector('.delete-key-btn').click();
    await flush();
    expect(document.querySelector('.confirm-message').textContent).toBe('Delete key "legacy"?');
    document.querySelector('.confirm-ok').click();
    await flush();
    expect(byName).toHaveBeenCalledWith('legacy');
    expect(byId).not.toHaveBeenCalled();
  });
});

describe('version text', () => {
  const health = (answer) => vi.fn(async () => answer);
  test.each([
    ['host mode with the host version', true, async () => '1.4.0', { version: '0.4.1' }, 'v1.4.0'],
    ['host mode without a version query', true, async () => null, { version: '0.4.1' }, 'v0.4.1'],
    ['browser mode', false, async () => '9.9.9', { version: '0.4.1' }, 'v0.4.1'],
    ['a backend without a version', false, async () => null, {}, 'v--'],
  ])('%s', async (_, hostMode, hostVersion, answer, expected) => {
    expect(await loadVersionText({ hostMode, hostVersion, health: health(answer) })).toBe(expected);
  });
});

describe('editor switch click counting', () => {
  test('four clicks, a pause over 3 s, then one click do not trigger; five quick clicks do', () => {
    vi.useFakeTimers();
    const trigger = vi.fn();
    const counter = createClickCounter(trigger);
    for (let i = 0; i < 4; i++) counter.click();
    vi.advanceTimersByTime(3001);
    counter.click();
    expect(trigger).not.toHaveBeenCalled();

    for (let i = 0; i < 4; i++) {
      counter.click();
      vi.advanceTimersByTime(2900);
    }
    expect(trigger).toHaveBeenCalledTimes(1);
    expect(counter.count()).toBe(0);
  });
});

describe('size format', () => {
  test.each([
    [undefined, '0 B'],
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [1048575, '1024.0 KB'],
    [1048576, '1.0 MB'],
    [5 * 1048576 + 524288, '5.5 MB'],
  ])('%o bytes → %s', (bytes, text) => {
    expect(formatSize(bytes)).toBe(text);
  });
});

describe('content-update check', () => {
  const toast = () => ({ info: vi.fn(), success: vi.fn(), error: vi.fn() });

  test('a check started while one runs does nothing', async () => {
    let finish;
    const api = { check: vi.fn(() => new Promise((resolve) => (finish = resolve))) };
    const updates = createContentUpdates({ api, toast: toast(), doc: document });
    const first = updates.check(true);
    await updates.check(false);
    expect(api.check).toHaveBeenCalledTimes(1);
    finish({ available_updates: [], new_solutions: [] });
    await first;
    updates.check(true);
    expect(api.check).toHaveBeenCalledTimes(2);
  });

  test('empty lists: a success toast from the button, and the column says all is up to date', async () => {
    document.body.innerHTML =
      '<button id="check-content-updates-btn"></button><div id="content-updates-section"></div>';
    const notices = toast();
    const updates = createContentUpdates({ api: { check: async () => ({}) }, toast: notices, doc: document });
    await updates.check(false);
    expect(notices.success).toHaveBeenCalledWith('All solutions are up to date');
    expect(document.getElementById('content-updates-section').textContent).toContain('All solutions are up to date');
    expect(document.getElementById('check-content-updates-btn').disabled).toBe(false);
  });

  test('a failed silent check shows nothing and keeps the last result', async () => {
    const notices = toast();
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const check = vi
      .fn()
      .mockResolvedValueOnce({ new_solutions: [{ solution_id: 'a' }] })
      .mockRejectedValueOnce(new Error('down'));
    const updates = createContentUpdates({ api: { check }, toast: notices, doc: document });
    await updates.check(true);
    const { lastResult, lastChecked } = updates.state;
    await updates.check(true);
    expect(updates.state.lastResult).toBe(lastResult);
    expect(updates.state.lastChecked).toBe(lastChecked);
    expect(Object.values(notices).every((fn) => fn.mock.calls.length === 0)).toBe(true);
  });

  test('the check asks in the current language; a failure from the button names its kind in that language', async () => {
    const { i18n } = await import('../src/core/i18n.js');
    const { ApiError } = await import('../src/core/api/request.js');
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const notices = toast();
    const check = vi.fn().mockRejectedValue(new ApiError('Failed to fetch', 0));
    const updates = createContentUpdates({ api: { check }, toast: notices, doc: document });
    i18n.locale = 'zh';
    try {
      await updates.check(false);
      expect(check).toHaveBeenCalledWith('zh');
      expect(notices.error).toHaveBeenCalledWith('检查更新失败：无法连接到本地服务');
    } finally {
      i18n.locale = 'en';
    }
    check.mockRejectedValue(new ApiError('content index: not JSON', 502));
    await updates.check(false);
    expect(notices.error).toHaveBeenLastCalledWith(
      'Update check failed: the content server could not be reached or sent an invalid index',
    );
  });

  test.each([
    [503, { detail: 'No content source is configured' }, 'Update check failed: no content source is configured'],
    [
      502,
      { detail: 'Content index refused: signature does not match' },
      "Update check failed: the content index is not signed with the source's key",
    ],
  ])('a %i answer names its reason', async (status, data, expected) => {
    const { ApiError } = await import('../src/core/api/request.js');
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const notices = toast();
    const check = vi.fn().mockRejectedValue(new ApiError(data.detail, status, data));
    await createContentUpdates({ api: { check }, toast: notices, doc: document }).check(false);
    expect(notices.error).toHaveBeenCalledWith(expected);
  });

  test('rows: updates before new solutions, the id for a missing name, size only when non-zero', () => {
    document.body.innerHTML = contentUpdatesHtml({
      lastChecked: null,
      lastResult: {
        updates: [
          { solution_id: 'upd', name: 'Updated <one>', is_new: false, size: 2048 },
          { solution_id: 'fresh', is_new: true, size: 0 },
        ],
      },
    });
    const rows = [...document.querySelectorAll('.content-update-row')];
    expect(rows.map((row) => row.querySelector('.font-medium').textContent.trim())).toEqual([
      'Updated <one>',
      'fresh New',
    ]);
    expect(rows[0].textContent).toContain('Size: 2.0 KB');
    expect(rows[1].textContent).not.toContain('Size');
    expect(document.body.textContent).toContain('Last checked: Never');
    expect(document.getElementById('update-status-fresh')).not.toBeNull();
  });
});

describe('API documentation groups', () => {
  const description = {
    paths: {
      '/api/solutions': { get: { tags: ['solutions'], summary: 'List' }, parameters: [] },
      '/api/solutions/{id}/manual': { get: { tags: ['manual-export'], summary: 'Manual' } },
      '/api/docker-devices/{id}': { patch: { tags: ['docker-devices'] }, delete: { tags: ['docker-devices'] } },
      '/api/devices/detect': {
        post: { tags: ['devices'], summary: 'Detect', description: 'Finds <devices> on the network.' },
      },
      '/api/content-updates/check': { get: { tags: ['content-updates'] } },
      '/api/keys': { get: { tags: ['api-keys'] } },
      '/api/untagged': { get: {} },
    },
  };

  test('operations are gathered into the fixed groups, in order, leaving other tags out', () => {
    const groups = groupOperations(description);
    expect(groups.map((group) => [group.name, group.operations.map((op) => `${op.method} ${op.path}`)])).toEqual([
      ['Solutions', ['GET /api/solutions', 'GET /api/solutions/{id}/manual']],
      ['Devices', ['POST /api/devices/detect', 'PATCH /api/docker-devices/{id}', 'DELETE /api/docker-devices/{id}']],
      ['Content Updates', ['GET /api/content-updates/check']],
    ]);
  });

  test('PATCH is drawn like PUT, and only unknown tags leave the endpoints heading without groups', () => {
    document.body.innerHTML = docsBodyHtml(description, 'http://127.0.0.1:3260');
    expect(document.querySelector('.api-method-put').textContent).toBe('PATCH');
    expect(document.querySelector('.api-docs-link').getAttribute('href')).toBe('http://127.0.0.1:3260/docs');
    const details = [...document.querySelectorAll('.api-operation-description')].map((node) => node.textContent);
    expect(details).toEqual(['Finds <devices> on the network.']);
    document.body.innerHTML = docsBodyHtml({ paths: { '/x': { get: { tags: ['ai'] } } } }, 'http://h:1');
    expect(document.body.textContent).toContain('Available Endpoints');
    expect(document.querySelectorAll('.api-group')).toHaveLength(0);
  });
});

describe('server address', () => {
  test.each([
    [true, { hostname: 'ignored', port: '' }, 5000, 'http://127.0.0.1:5000'],
    [false, { hostname: 'box.lan', port: '8080' }, undefined, 'http://box.lan:8080'],
    [false, { hostname: 'box.lan', port: '' }, undefined, 'http://box.lan:3260'],
  ])('host mode %s, %o, port %s → %s', (hostMode, location, port, expected) => {
    expect(serverAddress({ hostMode, win: { location, __BACKEND_PORT__: port } })).toBe(expected);
  });
});
