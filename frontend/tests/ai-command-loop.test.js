// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { pollAndExecuteCommands, startCommandLoop } from '../src/core/ai-commands/command-loop.js';
import { HIGHLIGHT_CLASS } from '../src/core/ai-commands/executors.js';

let visibility = 'visible';
Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => visibility });

const setVisibility = (state) => {
  visibility = state;
  document.dispatchEvent(new Event('visibilitychange'));
};

/** Loop dependencies whose poll answers `commands` once, then nothing. */
function depsWith(commands = []) {
  let queue = [...commands];
  return {
    pollCommands: vi.fn(async () => {
      const out = queue;
      queue = [];
      return out;
    }),
    navigate: vi.fn(),
    detectDevices: vi.fn(async () => {}),
  };
}

/** Records the time of every value written into the watched fields. */
function recordWrites(ids) {
  const writes = [];
  for (const id of ids) document.getElementById(id).addEventListener('input', () => writes.push([id, Date.now()]));
  return writes;
}

beforeEach(() => {
  vi.useFakeTimers();
  visibility = 'visible';
  document.body.innerHTML = '';
});
afterEach(() => vi.useRealTimers());

describe('poll loop', () => {
  test('asks nothing while hidden and once at once on becoming visible', async () => {
    const deps = depsWith();
    visibility = 'hidden';
    const stop = startCommandLoop(deps);
    await vi.advanceTimersByTimeAsync(6000);
    expect(deps.pollCommands).not.toHaveBeenCalled();
    setVisibility('visible');
    expect(deps.pollCommands).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(2000);
    expect(deps.pollCommands).toHaveBeenCalledTimes(2);
    stop();
  });

  test('an unknown or failing command is skipped and the next still runs', async () => {
    const deps = depsWith([
      { command: 'make_coffee', args: {} },
      { command: 'navigate', args: { route: 'devices' } },
      { command: 'open_solution', args: { solution_id: 'dash' } },
    ]);
    deps.navigate.mockImplementationOnce(() => {
      throw new Error('boom');
    });
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    await pollAndExecuteCommands(deps);
    expect(deps.navigate.mock.calls).toEqual([
      ['devices', {}],
      ['solution', { id: 'dash' }],
    ]);
    expect(errors).toHaveBeenCalledWith("[AI Command] Failed to execute 'navigate':", expect.any(Error));
    errors.mockRestore();
  });
});

describe('fill_form', () => {
  beforeEach(() => {
    document.body.innerHTML = `
      <form id="deploy-form"><input id="a"><input name="b"><input id="c"></form>
      <form class="other"><input id="outside"></form>`;
  });

  test.each([
    ['deploy-form', 'an id'],
    ['#deploy-form', 'a selector'],
  ])('form "%s" is looked up as %s; fields by id, then name', async (formId) => {
    const deps = depsWith([
      { command: 'fill_form', args: { form_id: formId, values: { a: '1', b: '2' }, animate_delay: 0 } },
    ]);
    await pollAndExecuteCommands(deps);
    expect(document.getElementById('a').value).toBe('1');
    expect(document.querySelector('[name=b]').value).toBe('2');
  });

  test('waits the delay between fields, not after the last, and highlights each for 500 ms', async () => {
    const writes = recordWrites(['a', 'c']);
    const changes = vi.fn();
    document.getElementById('deploy-form').addEventListener('change', changes);
    const deps = depsWith([
      { command: 'fill_form', args: { form_id: 'deploy-form', values: { a: 'x', missing: 'y', b: 'z', c: 'w' } } },
    ]);
    const start = Date.now();
    const done = pollAndExecuteCommands(deps);
    await vi.advanceTimersByTimeAsync(1000);
    await done;
    // a, b, c found (missing skipped without waiting): 0.1 s between a→b and b→c.
    expect(writes.map(([id, at]) => [id, at - start])).toEqual([
      ['a', 0],
      ['c', 200],
    ]);
    expect(changes).toHaveBeenCalledTimes(3);
    expect(document.querySelector(`.${HIGHLIGHT_CLASS}`)).toBeNull();
  });
});

describe('start_deploy_ui', () => {
  test('navigates, fills the connection (port 22 when missing) and presses Deploy once', async () => {
    document.body.innerHTML = `
      <form id="device-form-edge">
        <input id="ssh-host-edge"><input id="ssh-port-edge"><input id="ssh-user-edge"><input id="ssh-pass-edge">
      </form>
      <button class="deploy-preset-btn" data-preset-id="remote"></button>
      <button id="deploy-btn-edge"></button>`;
    const presetClicks = vi.fn();
    const deployClicks = vi.fn();
    document.querySelector('.deploy-preset-btn').addEventListener('click', presetClicks);
    document.getElementById('deploy-btn-edge').addEventListener('click', deployClicks);
    const deps = depsWith([
      {
        command: 'start_deploy_ui',
        args: {
          solution_id: 'dash',
          preset_id: 'remote',
          connections: { edge: { host: '127.0.0.1', username: 'pi', password: 'pw' } },
        },
      },
    ]);
    const done = pollAndExecuteCommands(deps);
    await vi.advanceTimersByTimeAsync(5000);
    await done;
    expect(deps.navigate).toHaveBeenCalledWith('deploy', { id: 'dash', preset: 'remote' });
    expect(presetClicks).toHaveBeenCalledTimes(1);
    const value = (id) => document.getElementById(id).value;
    expect([value('ssh-host-edge'), value('ssh-port-edge'), value('ssh-user-edge'), value('ssh-pass-edge')]).toEqual([
      '127.0.0.1',
      '22',
      'pi',
      'pw',
    ]);
    expect(deployClicks).toHaveBeenCalledTimes(1);
  });
});
