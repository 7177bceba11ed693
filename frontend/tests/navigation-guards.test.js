// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import * as editor from '../src/core/editor-state.js';
import * as focus from '../src/core/focus-mode.js';
import { createAfterHook, createBeforeHook } from '../src/core/navigation-hooks.js';
import { Router } from '../src/core/router.js';

const GUARD_MESSAGE = '您正在编辑内容。修改已自动保存到磁盘。确定离开并退出编辑模式吗？';

function guardDeps(overrides = {}) {
  return {
    getEditorState: editor.getState,
    confirm: vi.fn(async () => true),
    exitEdit: editor.exitEdit,
    teardownDeploy: vi.fn(),
    isFocusModeEnabled: focus.isFocusModeEnabled,
    getFocusSolutionId: focus.getFocusSolutionId,
    navigate: vi.fn(),
    ...overrides,
  };
}

beforeEach(() => {
  localStorage.clear();
  focus.setDefaultFocusSolution(null);
  editor.exitEdit();
});

afterEach(() => vi.useRealTimers());

describe('editing guard', () => {
  test.each([
    ['solution', { id: 'a' }, false],
    ['solution', { id: 'b' }, true],
    ['devices', {}, true],
    ['solutions', {}, true],
  ])('editing "a": solution/a → %s %o asks: %s', async (to, toParams, asks) => {
    editor.enterEdit('a');
    const deps = guardDeps({ confirm: vi.fn(async () => false) });
    const allowed = await createBeforeHook(deps)(to, toParams, 'solution', { id: 'a' });
    expect(deps.confirm).toHaveBeenCalledTimes(asks ? 1 : 0);
    if (asks) expect(deps.confirm).toHaveBeenCalledWith(GUARD_MESSAGE);
    expect(allowed).toBe(!asks);
    expect(editor.getState().active).toBe(true);
  });

  test('confirming leaves edit mode and lets the navigation go on', async () => {
    editor.enterEdit('a');
    const deps = guardDeps();
    expect(await createBeforeHook(deps)('devices', {}, 'solution', { id: 'a' })).toBe(true);
    expect(editor.getState()).toEqual({ active: false, solutionId: null, preview: false });
  });

  test('a cancelled guard keeps the editor open and the solution page on screen', async () => {
    editor.enterEdit('a');
    const router = new Router(window);
    const render = vi.fn();
    router.register('solution', render).register('devices', render);
    router.beforeEach(createBeforeHook(guardDeps({ confirm: async () => false })));
    router.currentRoute = 'solution';
    router.currentParams = { id: 'a' };
    expect(await router.navigate('devices')).toBe(false);
    expect(render).not.toHaveBeenCalled();
    expect(router.currentRoute).toBe('solution');
    expect(editor.getState().solutionId).toBe('a');
  });
});

describe('deploy teardown', () => {
  test('runs only once the navigation away from the deploy page will happen', async () => {
    vi.useFakeTimers();
    const hasRoute = (name) => name !== 'nowhere';
    const deps = guardDeps({ hasRoute });
    // An unknown route keeps the deploy page shown: it must stay alive.
    expect(await createBeforeHook(deps)('nowhere', {}, 'deploy', { id: 'x' })).toBe(true);
    expect(deps.teardownDeploy).not.toHaveBeenCalled();
    // A cancelled navigation (the focus redirect) leaves it too; the redirect tears it down.
    localStorage.setItem('focusModeEnabled', 'true');
    localStorage.setItem('focusSolutionId', 'a');
    expect(await createBeforeHook(deps)('solutions', {}, 'deploy', { id: 'x' })).toBe(false);
    expect(deps.teardownDeploy).not.toHaveBeenCalled();
    vi.runAllTimers();
    expect(deps.navigate).toHaveBeenCalledWith('solution', { id: 'a' });
    expect(await createBeforeHook(deps)('solution', { id: 'a' }, 'deploy', { id: 'x' })).toBe(true);
    expect(deps.teardownDeploy).toHaveBeenCalledTimes(1);
  });

  test('is not run when the editing guard is refused', async () => {
    const deps = guardDeps({
      confirm: vi.fn(async () => false),
      getEditorState: () => ({ active: true, solutionId: 'x' }),
    });
    expect(await createBeforeHook(deps)('devices', {}, 'deploy', { id: 'x' })).toBe(false);
    expect(deps.teardownDeploy).not.toHaveBeenCalled();
  });

  test('does not run for other pages', async () => {
    const deps = guardDeps();
    await createBeforeHook(deps)('devices', {}, 'solutions', {});
    expect(deps.teardownDeploy).not.toHaveBeenCalled();
  });
});

describe('focus mode', () => {
  test.each([
    [{}, null, false, null],
    [{}, 'def', true, 'def'],
    [{ focusModeEnabled: 'true' }, null, false, null],
    [{ focusModeEnabled: 'true' }, 'def', true, 'def'],
    [{ focusModeEnabled: 'true', focusSolutionId: 'mine' }, 'def', true, 'mine'],
    [{ focusModeEnabled: 'false', focusSolutionId: 'mine' }, 'def', false, 'mine'],
  ])('storage %o with backend default %s: enabled %s, id %s', (stored, backendDefault, enabled, id) => {
    for (const [key, value] of Object.entries(stored)) localStorage.setItem(key, value);
    focus.setDefaultFocusSolution(backendDefault);
    expect(focus.isFocusModeEnabled()).toBe(enabled);
    expect(focus.getFocusSolutionId()).toBe(id);
  });

  test('disabling keeps the last chosen id', () => {
    focus.setFocusMode(true, 'a');
    focus.setFocusMode(false);
    expect(localStorage.getItem('focusModeEnabled')).toBe('false');
    expect(localStorage.getItem('focusSolutionId')).toBe('a');
  });

  test('the Solutions page redirects to the focus solution after the cancelled navigation', async () => {
    vi.useFakeTimers();
    focus.setDefaultFocusSolution('a');
    const deps = guardDeps();
    expect(await createBeforeHook(deps)('solutions', {}, null, {})).toBe(false);
    expect(deps.navigate).not.toHaveBeenCalled();
    vi.runAllTimers();
    expect(deps.navigate).toHaveBeenCalledWith('solution', { id: 'a' });
  });

  test('other pages are not redirected', async () => {
    focus.setDefaultFocusSolution('a');
    expect(await createBeforeHook(guardDeps())('devices', {}, null, {})).toBe(true);
  });
});

describe('after-hook', () => {
  const translate = (key) =>
    ({ 'nav.solutions': 'Solutions', 'deploy.title': 'Deploy', 'nav.settings': 'System Settings' })[key] ?? key;

  beforeEach(() => {
    document.body.innerHTML = `
      <h1 id="page-title" data-i18n="nav.solutions">Solutions</h1>
      ${['solutions', 'devices', 'deployments', 'management', 'settings']
        .map((page) => `<a class="nav-item" data-page="${page}"></a>`)
        .join('')}`;
  });

  const activeItems = () => [...document.querySelectorAll('.nav-item.active')].map((el) => el.dataset.page);

  test.each([
    ['solutions', 'Solutions', 'nav.solutions', ['solutions']],
    ['solution', 'Solutions', 'nav.solutions', ['solutions']],
    ['deploy', 'Deploy', 'deploy.title', ['solutions']],
    ['settings', 'System Settings', 'nav.settings', ['settings']],
    ['somewhere', 'Solutions', 'nav.solutions', []],
  ])('%s: header "%s" (%s), active %o', (route, title, key, active) => {
    const report = vi.fn();
    createAfterHook({ doc: document, translate, reportNavigation: report })(route, { id: 'x' });
    const heading = document.getElementById('page-title');
    expect([heading.textContent, heading.dataset.i18n]).toEqual([title, key]);
    expect(document.title).toBe(`${title} - Orvanta Solution`);
    expect(activeItems()).toEqual(active);
    expect(report).toHaveBeenCalledWith(route, { id: 'x' });
  });
});

describe('overlays of the page that was left', () => {
  test('page modals, registered overlays and open dialogs are closed; dialogs answer as cancelled', async () => {
    const { closeOnPageChange, closePageOverlays } = await import('../src/core/page-overlays.js');
    const { confirmDialog, promptDialog } = await import('../src/core/dialogs.js');
    document.body.innerHTML = '<div id="modal-container"><div class="dialog-overlay"></div></div>';
    const viewer = document.createElement('div');
    document.body.appendChild(viewer);
    const forget = closeOnPageChange(() => viewer.remove());
    const confirmed = confirmDialog('Delete?');
    const prompted = promptDialog('Name?', 'x');
    closePageOverlays(document);
    expect(document.getElementById('modal-container').innerHTML).toBe('');
    expect(viewer.isConnected).toBe(false);
    expect(document.querySelector('.confirm-overlay')).toBeNull();
    expect(await confirmed).toBe(false);
    expect(await prompted).toBeNull();
    forget();
  });
});

describe('editor state', () => {
  test('subscribers get copies; the unload guard is on only while editing outside preview', () => {
    const seen = [];
    const off = editor.subscribe((state) => seen.push(state));
    const unloadCancelled = () => {
      const event = new Event('beforeunload', { cancelable: true });
      window.dispatchEvent(event);
      return event.defaultPrevented;
    };

    editor.enterEdit('a');
    expect(unloadCancelled()).toBe(true);
    editor.togglePreview();
    expect(unloadCancelled()).toBe(false);
    editor.togglePreview();
    expect(unloadCancelled()).toBe(true);
    editor.exitEdit();
    expect(unloadCancelled()).toBe(false);

    off();
    editor.enterEdit('b');
    expect(seen.map((s) => [s.active, s.solutionId, s.preview])).toEqual([
      [true, 'a', false],
      [true, 'a', true],
      [true, 'a', false],
      [false, null, false],
    ]);
    seen[0].active = false;
    expect(editor.getState().active).toBe(true);
  });
});
