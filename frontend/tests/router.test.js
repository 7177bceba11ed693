// @vitest-environment jsdom
import { beforeEach, describe, expect, test, vi } from 'vitest';
import { Router, buildHash, parseHash } from '../src/core/router.js';

describe('parseHash', () => {
  test.each([
    ['', 'solutions', {}],
    ['#', 'solutions', {}],
    ['#/', 'solutions', {}],
    ['#/devices', 'devices', {}],
    ['#devices', 'devices', {}],
    ['#/solution/abc', 'solution', { id: 'abc' }],
    ['#/solution/abc/extra/more', 'solution', { id: 'abc', subpage: 'extra' }],
    ['#//solution//abc/', 'solution', { id: 'abc' }],
    ['#/solution/a%20b', 'solution', { id: 'a%20b' }],
  ])('%s → %s %o', (hash, name, params) => {
    expect(parseHash(hash)).toEqual({ name, params });
  });
});

describe('buildHash', () => {
  test.each([
    ['solutions', {}, '#/solutions'],
    ['deploy', { id: 'x', preset: 'p' }, '#/deploy/x'],
    ['solution', { id: 'a', subpage: 'guide' }, '#/solution/a/guide'],
    ['solution', { id: '', subpage: 'guide' }, '#/solution/guide'],
  ])('%s %o → %s', (name, params, hash) => {
    expect(buildHash(name, params)).toBe(hash);
  });
});

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

/** Waits until jsdom has delivered the popstate of a history step. */
const stepBack = () =>
  new Promise((resolve) => {
    window.addEventListener('popstate', () => setTimeout(resolve, 0), { once: true });
    history.back();
  });

function makeRouter() {
  const router = new Router(window);
  const rendered = [];
  for (const name of ['solutions', 'solution', 'deploy', 'devices']) {
    router.register(name, (params) => rendered.push([name, params]));
  }
  return { router, rendered };
}

beforeEach(() => {
  history.replaceState(null, '', '#/');
});

describe('navigate', () => {
  test('renders the route, writes only id and subpage to the hash and passes every parameter', async () => {
    const { router, rendered } = makeRouter();
    expect(await router.navigate('deploy', { id: 'x', preset: 'p' })).toBe(true);
    expect(rendered).toEqual([['deploy', { id: 'x', preset: 'p' }]]);
    expect(location.hash).toBe('#/deploy/x');
    expect(history.state).toEqual({ route: 'deploy', params: { id: 'x', preset: 'p' } });
    expect([router.currentRoute, router.currentParams]).toEqual(['deploy', { id: 'x', preset: 'p' }]);
  });

  test('every navigation adds a history entry, also a repeated one', async () => {
    const { router } = makeRouter();
    const before = history.length;
    await router.navigate('devices');
    await router.navigate('devices');
    expect(history.length).toBe(before + 2);
  });

  test('an unknown route changes nothing', async () => {
    const { router, rendered } = makeRouter();
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await router.navigate('devices');
    expect(await router.navigate('nowhere')).toBe(false);
    expect(console.error).toHaveBeenCalledWith('Route not found: nowhere');
    expect(router.currentRoute).toBe('devices');
    expect(location.hash).toBe('#/devices');
    expect(rendered).toHaveLength(1);
  });

  test('a before-hook returning exactly false cancels; other falsy values do not', async () => {
    const { router, rendered } = makeRouter();
    const answers = [false, undefined, null, 0];
    router.beforeEach(() => answers.shift());
    expect(await router.navigate('devices')).toBe(false);
    expect(rendered).toEqual([]);
    for (let i = 0; i < 3; i++) expect(await router.navigate('devices')).toBe(true);
  });

  test('hooks run in order with the routes before and after the change', async () => {
    const { router } = makeRouter();
    const calls = [];
    router
      .beforeEach((...args) => calls.push(['before1', ...args]))
      .beforeEach(async (...args) => calls.push(['before2', ...args]))
      .afterEach((...args) => calls.push(['after', ...args]));
    await router.navigate('solution', { id: 'a' });
    await router.navigate('devices');
    expect(calls).toEqual([
      ['before1', 'solution', { id: 'a' }, null, {}],
      ['before2', 'solution', { id: 'a' }, null, {}],
      ['after', 'solution', { id: 'a' }, null, {}],
      ['before1', 'devices', {}, 'solution', { id: 'a' }],
      ['before2', 'devices', {}, 'solution', { id: 'a' }],
      ['after', 'devices', {}, 'solution', { id: 'a' }],
    ]);
  });

  test('a failing handler is logged and the after-hooks still run', async () => {
    const router = new Router(window);
    const after = vi.fn();
    vi.spyOn(console, 'error').mockImplementation(() => {});
    router.register('devices', async () => {
      throw new Error('backend down');
    });
    router.afterEach(after);
    expect(await router.navigate('devices')).toBe(true);
    expect(console.error).toHaveBeenCalledWith('Error navigating to devices:', expect.any(Error));
    expect(after).toHaveBeenCalledTimes(1);
  });
});

describe('init and history', () => {
  test('renders the page named by the current hash', async () => {
    history.replaceState(null, '', '#/solution/abc/extra/more');
    const { router, rendered } = makeRouter();
    router.init();
    await flush();
    expect(rendered).toEqual([['solution', { id: 'abc', subpage: 'extra' }]]);
  });

  test('Back renders the previous page; a step to the same route and parameters does nothing', async () => {
    const { router, rendered } = makeRouter();
    router.init();
    await flush();
    await router.navigate('devices');
    await router.navigate('solution', { id: 'a' });
    await stepBack();
    expect(rendered.at(-1)).toEqual(['devices', {}]);
    expect(router.currentRoute).toBe('devices');

    const count = rendered.length;
    await router.navigate('devices');
    await stepBack();
    expect(rendered).toHaveLength(count + 1);
  });

  test('extra parameters make otherwise equal parameters different, so the page renders again', async () => {
    const { router, rendered } = makeRouter();
    router.init();
    await flush();
    await router.navigate('deploy', { id: 'x' });
    await router.navigate('deploy', { id: 'x', preset: 'p' });
    await stepBack();
    expect(rendered.at(-1)).toEqual(['deploy', { id: 'x' }]);
  });

  test('a cancelled Back step pushes the shown page back into the address', async () => {
    const { router } = makeRouter();
    router.init();
    await flush();
    await router.navigate('devices');
    await router.navigate('solution', { id: 'a' });
    router.beforeEach(() => false);
    await stepBack();
    await flush();
    expect(router.currentRoute).toBe('solution');
    expect(location.hash).toBe('#/solution/a');
  });
});
