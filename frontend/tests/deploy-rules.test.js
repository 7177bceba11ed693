import { describe, expect, test } from 'vitest';
import {
  allRequiredCompleted,
  choosePreset,
  findStep,
  initialGroupSelections,
  visibleSteps,
} from '../src/pages/deploy/rules/steps.js';
import {
  groupTargetsByKind,
  initialTargetState,
  isRemoteForInputs,
  resolveTarget,
  selectorLayout,
  shownTargetOfGroup,
  targetForKind,
  targetKind,
} from '../src/pages/deploy/rules/targets.js';
import {
  fillTemplate,
  initialInputValue,
  priorStepInputs,
  rewriteHostTemplate,
} from '../src/pages/deploy/rules/templates.js';
import { choosePort } from '../src/pages/deploy/rules/serial-ports.js';
import { clampProgress, humaniseStep, passesLogFilter } from '../src/pages/deploy/rules/logs.js';
import { SSH_MEMORY_KEY, SshMemory, sshFormValues } from '../src/pages/deploy/rules/ssh-memory.js';
import { StepRendererRegistry } from '../src/pages/deploy/registry.js';

const steps = [
  { id: 'a' },
  { id: 'b', show_when: { preset: ['p1', 'p2'] } },
  { id: 'c', show_when: { preset: 'p3' } },
  { id: 'd', show_when: {} },
];
const ids = (list) => list.map((step) => step.id);

describe('visible steps', () => {
  test.each([
    ['no preset shows every step', null, ['a', 'b', 'c', 'd']],
    ['show_when lists of presets', { id: 'p2' }, ['a', 'b', 'd']],
    ['show_when hides for another preset', { id: 'p9' }, ['a', 'd']],
    ['a single show_when preset', { id: 'p3' }, ['a', 'c', 'd']],
    ['preset ids in their own order, unknown dropped', { id: 'x', devices: ['c', 'zz', 'a'] }, ['c', 'a']],
    ['an empty devices list falls back to show_when', { id: 'p1', devices: [] }, ['a', 'b', 'd']],
  ])('%s', (_, preset, expected) => {
    expect(ids(visibleSteps(steps, preset))).toEqual(expected);
  });

  test('a preset listing step objects replaces the definition steps', () => {
    const own = [{ id: 'b', name: 'own b' }];
    expect(visibleSteps(steps, { id: 'p', devices: own })).toBe(own);
    expect(findStep('b', { preset: { devices: own }, steps }).name).toBe('own b');
    expect(findStep('a', { preset: { devices: own }, steps })).toBe(steps[0]);
  });

  test('an override wins over preset and definition', () => {
    const overrides = new Map([['a', { id: 'a', category: 'verify' }]]);
    expect(findStep('a', { overrides, preset: null, steps }).category).toBe('verify');
    expect(findStep('nope', { overrides, preset: null, steps })).toBeUndefined();
  });
});

describe('preset choice and group selections', () => {
  const presets = [{ id: 'one' }, { id: 'two', section: { title: 'T' } }];
  test.each([
    ['the route preset', 'one', 'one'],
    ['an unknown preset falls back to the first with a section', 'ghost', 'two'],
  ])('%s', (_, wanted, expected) => {
    expect(choosePreset(presets, wanted).id).toBe(expected);
  });
  test('without sections the first preset, without presets none', () => {
    expect(choosePreset([{ id: 'x' }, { id: 'y' }], 'z').id).toBe('x');
    expect(choosePreset([], 'z')).toBeNull();
  });
  test('single groups take their default, multiple groups their first default selection', () => {
    const preset = {
      device_groups: [
        { id: 'g1', type: 'single', default: 'cam' },
        { id: 'g2', type: 'multiple', default_selections: ['x', 'y'] },
        { id: 'g3', type: 'multiple', default_selections: [] },
        { id: 'g4', type: 'single' },
      ],
    };
    expect(initialGroupSelections(preset)).toEqual({ g1: 'cam', g2: 'x' });
  });
  test('optional steps do not hold back completion', () => {
    const list = [{ id: 'a', required: false }, { id: 'b' }];
    expect(allRequiredCompleted([list[0]], new Map())).toBe(true);
    expect(allRequiredCompleted(list, new Map([['b', { deploymentStatus: 'failed' }]]))).toBe(false);
    expect(allRequiredCompleted(list, new Map([['b', { deploymentStatus: 'completed' }]]))).toBe(true);
  });
});

describe('targets', () => {
  const step = (targets) => ({ ui_traits: { has_targets: true }, targets });

  test.each([
    ['the selected target', { local: {}, remote: {} }, 'remote', 'remote'],
    ['a stale selection falls back to default true', { local: {}, jetson: { default: true } }, 'gone', 'jetson'],
    ['then local', { remote: {}, local: {} }, null, 'local'],
    ['then the first', { r1: {}, r2: {} }, null, 'r1'],
  ])('resolveTarget: %s', (_, targets, selected, expected) => {
    expect(resolveTarget(step(targets), selected).id).toBe(expected);
  });

  test('no targets resolve to none', () => {
    expect(resolveTarget({ targets: {} }, 'x')).toBeNull();
  });

  test('initial state takes the first truthy default and remembers its kind', () => {
    expect(initialTargetState(step({ a: { method: 'local' }, b: { default: 1, target_type: 'remote' } }))).toEqual({
      selectedTarget: 'b',
      lastSelectedByMethod: { remote: 'b' },
    });
    expect(initialTargetState(step({ a: {} }))).toEqual({ selectedTarget: 'a', lastSelectedByMethod: {} });
    expect(initialTargetState({ targets: { a: {} } }).selectedTarget).toBeNull();
  });

  test.each([
    ['local', {}, 'local'],
    ['jetson_remote', {}, 'remote'],
    ['x', { target_type: 'docker_local' }, 'docker_local'],
    ['x', { method: 'remote', target_type: 'local' }, 'remote'],
  ])('kind of %s %j is %s', (id, target, kind) => {
    expect(targetKind(id, target)).toBe(kind);
  });

  test.each([
    ['device fields group by kind', { a: { device: 'x' } }, 'device-aware'],
    ['a local with others', { local: {}, remote: {} }, 'local-remote'],
    ['remotes only', { r1: {}, r2: {}, r3: {} }, 'list'],
    ['a lone local', { local: {} }, 'list'],
  ])('layout: %s', (_, targets, layout) => {
    expect(selectorLayout(targets)).toBe(layout);
  });

  test('device-aware groups: local, remote, then others; missing kind counts as local', () => {
    const targets = {
      x: { device: 'd', method: 'docker_remote' },
      r1: { device: 'a', method: 'remote' },
      l: { device: 'b' },
      r2: { device: 'c', method: 'remote', default: true },
    };
    const groups = groupTargetsByKind(targets);
    expect(groups).toEqual([
      { kind: 'local', ids: ['l'] },
      { kind: 'remote', ids: ['r1', 'r2'] },
      { kind: 'docker_remote', ids: ['x'] },
    ]);
    expect(shownTargetOfGroup(groups[1], targets, 'l', {})).toBe('r2');
    expect(shownTargetOfGroup(groups[1], targets, 'l', { remote: 'r1' })).toBe('r1');
    expect(targetForKind('remote', targets, { remote: 'gone' })).toBe('r2');
  });

  test.each([
    ['local', {}, false],
    ['remote', {}, true],
    ['x', { target_type: 'local' }, false],
    ['jetson_remote', { target_type: 'local' }, true],
    ['board', { method: 'docker_remote' }, true],
  ])('input refresh treats %s %j as remote: %s', (id, target, remote) => {
    expect(isRemoteForInputs(id, target)).toBe(remote);
  });
});

describe('templates and carried values', () => {
  const states = new Map([
    ['ssh', { userInputValues: {}, connection: { host: '10.0.0.5', username: 'pi' } }],
    ['app', { userInputValues: { host: '10.0.0.9', topic: 'cam' }, connection: { host: 'x' } }],
    ['none', { userInputValues: {}, connection: null }],
  ]);
  const order = [{ id: 'ssh' }, { id: 'app' }, { id: 'none' }, { id: 'next' }];

  test('later steps overwrite earlier ones; each step also under its id', () => {
    expect(priorStepInputs(order, 3, states)).toEqual({
      host: '10.0.0.9',
      username: 'pi',
      topic: 'cam',
      ssh: { host: '10.0.0.5', username: 'pi' },
      app: { host: '10.0.0.9', topic: 'cam' },
    });
    expect(priorStepInputs(order, 1, states).host).toBe('10.0.0.5');
    expect(priorStepInputs(order, 0, states)).toEqual({});
  });

  test.each([
    ['http://{{host}}:1880', 'http://10.0.0.9:1880'],
    ['{{ssh.host}} as {{username}}', '10.0.0.5 as pi'],
    ['{{missing}} and {{ssh.nope}}', '{{missing}} and {{ssh.nope}}'],
  ])('fillTemplate(%s)', (template, expected) => {
    expect(fillTemplate(template, priorStepInputs(order, 3, states))).toBe(expected);
  });

  test.each([
    ['saved value first', { id: 'h' }, { h: 'mine' }, { h: 'prior' }, 'd', 'mine'],
    ['then the carried value', { id: 'h' }, {}, { h: 'prior' }, 'd', 'prior'],
    [
      'then a template that fills',
      { id: 'u', default_template: 'http://{{host}}' },
      {},
      { host: 'h1' },
      'd',
      'http://h1',
    ],
    ['an unfillable template gives the default', { id: 'u', default_template: '{{host}}' }, {}, {}, 'd', 'd'],
    ['a default with placeholders is filled', { id: 'u' }, {}, { host: 'h2' }, '{{host}}:80', 'h2:80'],
    ['nothing gives empty', { id: 'u' }, {}, {}, undefined, ''],
  ])('initial input value: %s', (_, input, saved, prior, localizedDefault, expected) => {
    expect(initialInputValue(input, saved, prior, localizedDefault)).toBe(expected);
  });

  test.each([
    ['empty field', '', 'http://new:1880'],
    ['raw template', 'http://{{host}}:1880', 'http://new:1880'],
    ['still the template shape', 'http://old-host:1880', 'http://new:1880'],
    ['edited to another shape', 'https://elsewhere/', null],
  ])('host template, %s', (_, current, expected) => {
    expect(rewriteHostTemplate(current, 'http://{{host}}:1880', 'new')).toBe(expected);
  });

  test('a template without {{host}} is never rewritten', () => {
    expect(rewriteHostTemplate('', 'http://{{port}}', 'new')).toBeNull();
  });
});

describe('serial port choice', () => {
  const ports = [
    { device: '/dev/ttyUSB0', description: 'USB SERIAL-A', vid: '0x1A86', pid: '0x55D2' },
    { device: '/dev/ttyUSB1', description: 'USB SERIAL-B', vid: 6790, pid: 21970 },
    { device: '/dev/ttyACM0', description: 'Other' },
  ];
  test.each([
    ['esp32 prefers SERIAL-B', { stepType: 'esp32_usb' }, '/dev/ttyUSB1'],
    ['himax prefers SERIAL-A', { stepType: 'himax_usb' }, '/dev/ttyUSB0'],
    ['a reused port wins', { stepType: 'esp32_usb', reusedPort: '/dev/ttyACM0' }, '/dev/ttyACM0'],
    ['a detected port before vendor rules', { stepType: 'esp32_usb', detectedPort: '/dev/ttyUSB0' }, '/dev/ttyUSB0'],
    ['a macOS-style name matches by its tail', { detectedPort: '/dev/tty.ACM0' }, '/dev/ttyACM0'],
    ['the previous value last', { previousValue: '/dev/ttyACM0' }, '/dev/ttyACM0'],
  ])('%s', (_, args, expected) => {
    expect(choosePort({ ports, ...args })).toBe(expected);
  });

  test('the only port with both ids is chosen; none when nothing fits', () => {
    expect(choosePort({ ports: [ports[0], ports[2]] })).toBe('/dev/ttyUSB0');
    expect(choosePort({ ports: [ports[2]] })).toBeNull();
    expect(choosePort({ ports: null })).toBeNull();
  });

  test('an esp32 port ending in 3 is preferred without a SERIAL-B description', () => {
    const list = [
      { device: '/dev/ttyUSB2', vid: '0x1a86', pid: '0x7523' },
      { device: '/dev/ttyUSB3', vid: '0x1a86', pid: '0x7523' },
    ];
    expect(choosePort({ ports: list, stepType: 'esp32_usb' })).toBe('/dev/ttyUSB3');
  });
});

describe('log filter and progress', () => {
  test.each([
    [{ level: 'info', message: 'Pulling image x' }, false, true],
    [{ level: 'info', message: 'Copying file y' }, false, false],
    [{ level: 'info', message: 'Copying file y' }, true, true],
    [{ level: 'warning', message: 'anything' }, false, true],
    [{ level: 'info', message: '开始烧录' }, false, true],
    [{ level: 'debug', message: 'completed' }, false, false],
  ])('%j detailed=%s → %s', (entry, detailed, passes) => {
    expect(passesLogFilter(entry, detailed)).toBe(passes);
  });

  test.each([
    ['pull_images', 'Pull images'],
    ['  start--the__service ', 'Start the service'],
    ['', ''],
    [undefined, ''],
  ])('humanise %j → %j', (key, text) => {
    expect(humaniseStep(key)).toBe(text);
  });

  test.each([
    [42.5, 42.5],
    [150, 100],
    [-3, 0],
    [NaN, null],
    ['50', null],
  ])('clamp %j → %j', (value, expected) => {
    expect(clampProgress(value)).toBe(expected);
  });
});

describe('SSH memory', () => {
  const storage = () => {
    const data = new Map();
    return { getItem: (k) => data.get(k) ?? null, setItem: (k, v) => data.set(k, v), data };
  };

  test('per-step host wins over the last host, which wins over the definition default', () => {
    const memory = new SshMemory(storage());
    memory.remember('a', 'host', ' 10.0.0.1 ');
    memory.remember('b', 'host', '10.0.0.2');
    expect(memory.forStep('a').host).toBe('10.0.0.1');
    expect(memory.forStep('c').host).toBe('10.0.0.2');
    const step = { ssh: { default_host: 'dflt', default_user: 'pi' } };
    expect(sshFormValues(step, null, {}, memory.forStep('a')).host).toBe('10.0.0.1');
    expect(sshFormValues(step, null, { connection: { host: 'tested' } }, memory.forStep('a')).host).toBe('tested');
    expect(sshFormValues(step, null, {}, { host: '', username: '' })).toEqual({
      host: 'dflt',
      username: 'pi',
      port: 22,
      password: '',
    });
  });

  test('unreadable content counts as empty; nothing but host and user is stored', () => {
    const store = storage();
    store.setItem(SSH_MEMORY_KEY, '[1,2]');
    const memory = new SshMemory(store);
    expect(memory.forStep('a')).toEqual({ host: '', username: '' });
    memory.remember('a', 'password', 'secret');
    memory.remember('a', 'username', 'root');
    expect(store.data.get(SSH_MEMORY_KEY)).not.toContain('secret');
    store.setItem(SSH_MEMORY_KEY, '{not json');
    expect(memory.read().by_device).toEqual({});
  });

  test('a failing storage write is ignored', () => {
    const memory = new SshMemory({
      getItem: () => null,
      setItem: () => {
        throw new Error('full');
      },
    });
    expect(() => memory.remember('a', 'host', 'h')).not.toThrow();
  });
});

describe('step renderer registry', () => {
  test('names, aliases, duplicates and clear', () => {
    const registry = new StepRendererRegistry();
    const preview = { render: () => '' };
    registry.register('preview', preview, { aliases: ['video-stream'] });
    expect(registry.get('video-stream')).toBe(preview);
    expect(registry.get('nope')).toBeUndefined();
    expect(() => registry.register('preview', {})).toThrow('Renderer "preview" is already registered');
    expect(registry.names()).toEqual(['preview']);
    registry.clear();
    expect(registry.get('video-stream')).toBeUndefined();
  });
});
