// @vitest-environment jsdom
import { beforeEach, describe, expect, test, vi } from 'vitest';
import { I18n } from '../src/core/i18n/localizer.js';
import { PluginManager } from '../src/core/plugins/plugin-manager.js';

const API = 'http://127.0.0.1:3260/api';
const asset = (id, path) => `${API}/plugins/${id}/assets/${path}`;

const answer = (body, status = 200) => ({
  ok: status >= 200 && status < 300,
  status,
  json: async () => (typeof body === 'string' ? JSON.parse(body) : body),
});

/**
 * A manager over a fake service: `routes` maps URLs to answers (or functions giving them),
 * `modules` maps entry URLs to module objects (or errors to throw on import).
 */
function setup({ routes = {}, modules = {} } = {}) {
  const fetch = vi.fn(async (url, options) => {
    const route = routes[`${options?.method ?? 'GET'} ${url}`] ?? routes[url];
    if (route === undefined) return answer({ detail: 'Not found' }, 404);
    return typeof route === 'function' ? route() : route;
  });
  const importModule = vi.fn(async (url) => {
    const module = modules[url];
    if (!module) throw new Error(`cannot import ${url}`);
    if (module instanceof Error) throw module;
    return module;
  });
  const i18n = new I18n({ translations: { en: { common: { ok: 'OK' } }, zh: {} }, doc: document });
  const failed = vi.fn();
  const manager = new PluginManager({
    doc: document,
    fetch,
    importModule,
    router: {},
    i18n,
    toast: {},
    getApiBase: () => API,
    getWsBase: () => 'ws://127.0.0.1:3260',
    onActivateFailed: failed,
  });
  return { manager, fetch, importModule, i18n, failed };
}

const styleLinks = () =>
  [...document.head.querySelectorAll('link[data-plugin]')].map((l) => l.getAttribute('data-plugin'));

beforeEach(() => {
  document.head.innerHTML = '';
  document.body.innerHTML = '<div id="app"></div>';
  vi.spyOn(console, 'debug').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

describe('init and activation', () => {
  test('a failing list leaves no plugins and throws nothing', async () => {
    for (const route of [answer({ detail: 'x' }, 500), () => Promise.reject(new TypeError('offline'))]) {
      const { manager } = setup({ routes: { [`${API}/plugins`]: route } });
      await manager.init();
      expect(manager.getAll()).toEqual([]);
    }
  });

  test('enabled plugins load in list order with style sheet, translations and context; others wait', async () => {
    const order = [];
    let context;
    const full = {
      id: 'full',
      enabled: true,
      frontend: { entry: 'web/main.js', css: 'web/style.css', i18n: { en: 'en.json', zh: 'zh.json' } },
    };
    const { manager, i18n } = setup({
      routes: {
        [`${API}/plugins`]: answer([full, { id: 'bare', enabled: true }, { id: 'off', enabled: false }]),
        [asset('full', 'en.json')]: answer({ hello: { hi: 'Hi {name}' } }),
        [asset('full', 'zh.json')]: answer('{ not json'),
      },
      modules: {
        [asset('full', 'web/main.js')]: {
          activate: async (ctx) => {
            context = ctx;
            await new Promise((resolve) => setTimeout(resolve, 5));
            order.push('full');
          },
        },
        // No frontend section: the default entry.
        [asset('bare', 'frontend/index.js')]: { activate: () => order.push('bare') },
      },
    });
    await manager.init();

    expect(order).toEqual(['full', 'bare']);
    expect(manager.getAll().map(({ id, active }) => [id, active])).toEqual([
      ['full', true],
      ['bare', true],
      ['off', false],
    ]);
    expect(styleLinks()).toEqual(['full']);
    expect(document.head.querySelector('link').href).toBe(asset('full', 'web/style.css'));
    expect(i18n.t('hello.hi', { name: 'Ada' })).toBe('Hi Ada'); // the bad zh file is skipped
    expect(context).toMatchObject({ pluginId: 'full', manifest: full, app: document.getElementById('app') });
    expect(context.getPluginAsset('img/a.png')).toBe(asset('full', 'img/a.png'));
    expect(context.api.getApiBase()).toBe(API);
    expect(context.t('hello.hi', { name: 'Bo' })).toBe('Hi Bo');
  });

  test('a plugin whose activate throws stays inactive, is reported by name, and the next one loads', async () => {
    const boom = new Error('boom');
    const { manager, failed } = setup({
      routes: {
        [`${API}/plugins`]: answer([
          { id: 'bad', name: 'Bad', enabled: true, frontend: { css: 'bad.css' } },
          { id: 'good', enabled: true },
        ]),
      },
      modules: {
        [asset('bad', 'frontend/index.js')]: {
          activate: (ctx) => {
            ctx.onSettingsRender(() => {});
            throw boom;
          },
        },
        [asset('good', 'frontend/index.js')]: {},
      },
    });
    await manager.init();
    const [bad, good] = manager.getAll();
    expect(bad).toMatchObject({ enabled: true, active: false });
    expect(manager.plugins.get('bad').module).toBeNull();
    expect(good.active).toBe(true);
    expect(failed).toHaveBeenCalledWith(expect.objectContaining({ name: 'Bad' }), boom);
    expect(manager._settingsCallbacks).toEqual([]);
    expect(styleLinks()).toEqual(['bad']); // a style sheet added before the failure stays
  });

  test('running init again does not activate an active plugin twice, and unloads one now disabled', async () => {
    let list = [
      { id: 'a', enabled: true },
      { id: 'b', enabled: true, frontend: { css: 'b.css' } },
    ];
    const activations = { a: 0, b: 0 };
    const bDeactivate = vi.fn();
    const { manager } = setup({
      routes: { [`${API}/plugins`]: () => answer(list) },
      modules: {
        [asset('a', 'frontend/index.js')]: { activate: () => activations.a++ },
        [asset('b', 'frontend/index.js')]: { activate: () => activations.b++, deactivate: bDeactivate },
      },
    });
    await manager.init();
    list = [
      { id: 'a', enabled: true },
      { id: 'b', enabled: false, frontend: { css: 'b.css' } },
    ];
    await manager.init();
    expect(activations).toEqual({ a: 1, b: 1 });
    expect(bDeactivate).toHaveBeenCalledTimes(1);
    expect(styleLinks()).toEqual([]);
    list = [];
    await manager.init();
    expect(manager.getAll()).toEqual([]);
  });
});

describe('enable, disable and deactivate', () => {
  function withPlugin(extraRoutes, module) {
    return setup({
      routes: {
        [`${API}/plugins`]: answer([{ id: 'p', enabled: false, frontend: { css: 'p.css' } }]),
        ...extraRoutes,
      },
      modules: { [asset('p', 'frontend/index.js')]: module },
    });
  }

  test.each([
    ['takes effect at once', { success: true, restart_required: false }, true],
    ['needs a restart', { success: true, restart_required: true }, false],
    ['is refused', { success: false }, false],
  ])('enabling that %s', async (_, response, activeAfter) => {
    const activate = vi.fn();
    const { manager } = withPlugin({ [`POST ${API}/plugins/p/enable`]: answer(response) }, { activate });
    await manager.init();
    expect(await manager.enable('p')).toEqual(response);
    expect(manager.getAll()[0]).toMatchObject({ enabled: activeAfter, active: activeAfter });
    expect(activate).toHaveBeenCalledTimes(activeAfter ? 1 : 0);
  });

  test('disabling unloads at once: deactivate (even when it throws), style sheet, settings callbacks', async () => {
    const { manager } = withPlugin(
      {
        [`POST ${API}/plugins/p/enable`]: answer({ success: true, restart_required: false }),
        [`POST ${API}/plugins/p/disable`]: answer({ success: true, restart_required: false }),
      },
      {
        activate: (ctx) => ctx.onSettingsRender((container) => container.append('extra')),
        deactivate: () => {
          throw new Error('messy');
        },
      },
    );
    await manager.init();
    await manager.enable('p');
    expect(styleLinks()).toEqual(['p']);
    const container = document.createElement('div');
    manager.renderPluginSettings('p', container);
    expect(container.textContent).toBe('extra');

    await manager.disable('p');
    expect(styleLinks()).toEqual([]);
    expect(manager.getAll()[0]).toMatchObject({ enabled: false, active: false });
    expect(manager.plugins.get('p').module).toBeNull();
    manager.renderPluginSettings('p', container);
    expect(container.textContent).toBe('extra');
    expect(console.error).toHaveBeenCalledWith("Plugin 'p' deactivate error:", expect.any(Error));
  });

  test('an unreadable switch answer throws to the caller and changes nothing', async () => {
    const { manager } = withPlugin({ [`POST ${API}/plugins/p/enable`]: answer('<html>') }, {});
    await manager.init();
    await expect(manager.enable('p')).rejects.toThrow();
    expect(manager.getAll()[0].active).toBe(false);
  });
});
