// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';

const sockets = vi.hoisted(() => []);
vi.mock('../src/core/api/event-socket.js', async () => {
  const { fakeEventSocketModule } = await import('./support/fake-event-socket.js');
  return fakeEventSocketModule(sockets);
});

const shell = vi.hoisted(() => ({ opened: [], copied: [], copyWorks: true }));
vi.mock('../src/core/shell-bridge.js', () => ({
  openExternal: async (url) => {
    shell.opened.push(url);
    return false;
  },
  copyToClipboard: async (text) => {
    if (shell.copyWorks) shell.copied.push(text);
    return shell.copyWorks;
  },
}));

const { teardownDeployPage } = await import('../src/pages/deploy.js');
const { openDeployRoute } = await import('./support/deploy-route.js');
const { Toast } = await import('../src/core/toast.js');
const { stepRenderers } = await import('../src/pages/deploy/registry.js');

const dashboard = (id, url, extra = {}) => ({
  id,
  name: id,
  ui_traits: { renderer: 'web-dashboard' },
  config: { web_dashboard: { url } },
  ...extra,
});

const definition = {
  devices: [
    {
      id: 'setup',
      name: 'Setup',
      type: 'script',
      ui_traits: { auto_deploy: true },
      user_inputs: [
        { id: 'port', default: '8088' },
        { id: 'device_id', default: '' },
        { id: 'bind', default: '127.0.0.1' },
      ],
      data_channels: [
        { type: 'mqtt', name: 'Results', broker: 'localhost', topic: '{{device_id}}/results' },
        { type: 'websocket', url: 'ws://{{bind}}:{{port}}/ws' },
        { type: 'http', method: 'post', url: 'http://{{bind}}:{{port}}/api' },
        { type: 'http_stream', url: 'http://{{bind}}:{{port}}/events', content_type: 'text/event-stream' },
        { type: 'serial', name: 'Not shown' },
      ],
    },
    // No gating step before it: the first Docker step anywhere gates it.
    dashboard('open_local', 'http://{{addr}}:{{setup.port}}/', {
      user_inputs: [{ id: 'addr', default_template: '{{bind}}' }],
    }),
    { id: 'stack', name: 'Stack', type: 'docker_local', ui_traits: { auto_deploy: true } },
    dashboard('open_stack', 'http://127.0.0.1:{{port}}/flows'),
    dashboard('open_never', 'http://{{nowhere}}/'),
    dashboard('open_file', 'file:///etc/passwd'),
    { id: 'extra', name: 'Extra', type: 'script', ui_traits: { auto_deploy: true } },
  ],
};

function stubApi() {
  let deployments = 0;
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url) => {
      const path = String(url).replace(/^.*\/api/, '');
      let body = {};
      if (path.startsWith('/solutions/demo/deployment')) body = definition;
      else if (path.startsWith('/solutions/demo')) body = { id: 'demo', name: 'Demo' };
      else if (path.startsWith('/devices/detect')) body = [];
      else if (path.startsWith('/deployments/start')) body = { deployment_id: `dep-${(deployments += 1)}` };
      return new Response(JSON.stringify(body), { status: 200, headers: { 'content-type': 'application/json' } });
    }),
  );
}

const $ = (selector) => document.querySelector(selector);
const flush = () => new Promise((resolve) => setTimeout(resolve, 0));
const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** Runs an automated step through the fake log stream to completion. */
async function complete(stepId) {
  $(`#deploy-btn-${stepId}`).click();
  await flush();
  await flush();
  sockets.at(-1).emit('status', { status: 'completed' });
}

beforeEach(async () => {
  document.body.innerHTML = '<div id="content-area"></div>';
  sockets.length = 0;
  Object.assign(shell, { opened: [], copied: [], copyWorks: true });
  vi.spyOn(Toast, 'show').mockImplementation(() => null);
  stubApi();
  await openDeployRoute({ id: 'demo' });
  await flush();
});

afterEach(() => {
  teardownDeployPage();
  vi.unstubAllGlobals();
});

describe('data viewer', () => {
  const card = (type) => $(`#content-setup .data-channel-card[data-channel-type="${type}"]`);
  const command = (type) => card(type).querySelector('.dc-val-cmd').textContent;

  test('draws one collapsed card per known channel type, with commands from the raw values', () => {
    expect($('#content-open_stack .deploy-data-channels')).toBeNull();
    expect(
      [...document.querySelectorAll('#content-setup .data-channel-card')].map((c) => c.dataset.channelType),
    ).toEqual(['mqtt', 'websocket', 'http', 'http_stream']);
    expect(command('mqtt')).toBe('mosquitto_sub -h localhost -p 1883 -t "{{device_id}}/results"');
    expect(command('websocket')).toBe('ws://{{bind}}:{{port}}/ws');
    expect(command('http')).toBe('curl -X POST http://{{bind}}:{{port}}/api');
    expect(command('http_stream')).toBe('curl --no-buffer http://{{bind}}:{{port}}/events');
    expect(card('http_stream').dataset.stream).toBe('true');
    expect(card('http_stream').querySelector('.data-channel-badge.stream').textContent).toBe('SSE');
    expect(card('websocket').querySelector('.data-channel-title').textContent).toBe('WEBSOCKET');
    expect($('#data-channel-output-setup-0')).not.toBeNull();

    const header = $('.data-channels-header[data-device-id="setup"]');
    expect($('#data-channels-body-setup').classList.contains('expanded')).toBe(false);
    header.click();
    expect(header.classList.contains('expanded')).toBe(true);
    expect($('#data-channels-body-setup').classList.contains('expanded')).toBe(true);
    header.click();
    expect($('#data-channels-body-setup').classList.contains('expanded')).toBe(false);
  });

  test('a typed device id reaches the MQTT topic only when Refresh is pressed', async () => {
    $('#input-setup-device_id').value = 'cam7';
    expect(card('mqtt').querySelector('.dc-val-topic').textContent).toBe('{{device_id}}/results');

    const refresh = card('mqtt').querySelector('.data-channel-refresh-btn');
    refresh.click();
    expect(card('mqtt').querySelector('.dc-val-topic').textContent).toBe('cam7/results');
    expect(command('mqtt')).toBe('mosquitto_sub -h localhost -p 1883 -t "cam7/results"');
    expect(card('mqtt').querySelector('.data-channel-copy-btn').dataset.copyText).toBe(command('mqtt'));
    expect(refresh.classList.contains('copied')).toBe(true);
    // The raw value stays on the card, so a later refresh sees a changed id.
    expect(card('mqtt').dataset.tplTopic).toBe('{{device_id}}/results');
    await wait(550);
    expect(refresh.classList.contains('copied')).toBe(false);

    card('http').querySelector('.data-channel-refresh-btn').click();
    expect(card('http').querySelector('.dc-val-url').textContent).toBe('http://127.0.0.1:8088/api');
  });

  test('Copy copies the command and says so in its tooltip for a while', async () => {
    vi.useFakeTimers();
    try {
      const copy = card('websocket').querySelector('.data-channel-copy-btn');
      copy.click();
      await vi.advanceTimersByTimeAsync(0);
      expect(shell.copied).toEqual(['ws://{{bind}}:{{port}}/ws']);
      expect(copy.getAttribute('title')).toBe('Copied!');
      expect(copy.classList.contains('copied')).toBe(true);
      await vi.advanceTimersByTimeAsync(2000);
      expect(copy.getAttribute('title')).toBe('Copy');
      expect(copy.classList.contains('copied')).toBe(false);

      shell.copyWorks = false;
      copy.click();
      await vi.advanceTimersByTimeAsync(0);
      expect(copy.getAttribute('title')).toBe('Copy');
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('web dashboard', () => {
  const field = (stepId) => $(`#web-dashboard-url-${stepId}`);
  const copyButton = (stepId) => $(`#web-dashboard-copy-${stepId}`);
  const openButton = (stepId) => $(`#web-dashboard-open-${stepId}`);

  test('an address that still holds a placeholder, or is no web address, shows an empty field and disabled buttons', () => {
    for (const stepId of ['open_local', 'open_stack', 'open_never', 'open_file']) {
      expect(field(stepId).value).toBe('');
      expect(field(stepId).placeholder).toBe('Deploy first to access');
      expect(copyButton(stepId).disabled).toBe(true);
      expect(openButton(stepId).disabled).toBe(true);
    }
    expect($('#content-open_stack').textContent).toContain('Complete the previous deployment step');
    // The tool brings its own controls: no action button of its own.
    expect($('#deploy-btn-open_stack')).toBeNull();
  });

  test('with the gate closed, Open stays disabled while Copy copies the resolved address', async () => {
    await complete('setup');
    // The input's default template stands in for `addr`, which no earlier step provided.
    expect(field('open_local').value).toBe('http://127.0.0.1:8088/');
    expect($('#content-open_local .web-dashboard-gate-hint').textContent).toBe(
      'Complete the previous deployment step to enable the dashboard.',
    );
    expect(openButton('open_local').disabled).toBe(true);
    expect(copyButton('open_local').disabled).toBe(false);
    copyButton('open_local').click();
    await flush();
    expect(shell.copied).toEqual(['http://127.0.0.1:8088/']);
    expect(copyButton('open_local').textContent).toBe('Copied!');

    // Where the clipboard refuses, the address is selected for copying by hand.
    shell.copyWorks = false;
    copyButton('open_local').click();
    await flush();
    expect([field('open_local').selectionStart, field('open_local').selectionEnd]).toEqual([0, 22]);
    // The gate also holds back the automatic opening.
    await wait(350);
    expect(shell.opened).toEqual([]);
  });

  test('a dashboard that became reachable opens once, however many completions follow', async () => {
    await complete('setup');
    await complete('stack');
    expect(shell.opened).toEqual([]);
    await wait(350);
    expect(shell.opened.sort()).toEqual(['http://127.0.0.1:8088/', 'http://127.0.0.1:8088/flows']);
    expect(openButton('open_stack').disabled).toBe(false);
    expect($('#content-open_stack .web-dashboard-gate-hint')).toBeNull();
    expect(field('open_never').value).toBe('');
    expect(openButton('open_never').disabled).toBe(true);
    expect(openButton('open_file').disabled).toBe(true);

    await complete('extra');
    await complete('extra');
    await wait(350);
    expect(shell.opened).toHaveLength(2);

    openButton('open_stack').click();
    expect(shell.opened.at(-1)).toBe('http://127.0.0.1:8088/flows');

    // Cleanup forgets the step's openings, so a later visit opens it again.
    stepRenderers.get('web-dashboard').cleanup('open_stack');
    await complete('extra');
    await wait(350);
    expect(shell.opened.filter((url) => url.endsWith('/flows'))).toHaveLength(3);
  });

  test('the action of the step marks it done', () => {
    stepRenderers.get('web-dashboard').deploy('open_stack', () => {});
    expect($('#status-open_stack').textContent).toBe('Completed');
  });
});
