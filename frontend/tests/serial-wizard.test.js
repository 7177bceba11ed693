// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';

const { teardownDeployPage } = await import('../src/pages/deploy.js');
const { openDeployRoute } = await import('./support/deploy-route.js');
const { deployApiFetch } = await import('./support/deploy-api.js');
const { Toast } = await import('../src/core/toast.js');
const { page } = await import('../src/pages/deploy/state.js');
const { SerialTerminal } = await import('../src/pages/deploy/tools/serial-terminal.js');

/** A WebSocket stand-in that records what the page sends. */
class FakeSocket {
  static CONNECTING = 0;
  static OPEN = 1;
  static CLOSED = 3;
  static made = [];
  constructor(url) {
    this.url = url;
    this.readyState = FakeSocket.CONNECTING;
    this.sent = [];
    FakeSocket.made.push(this);
  }
  send(text) {
    this.sent.push(JSON.parse(text));
  }
  close() {
    this.readyState = FakeSocket.CLOSED;
    this.onclose?.({});
  }
  open() {
    this.readyState = FakeSocket.OPEN;
    this.onopen?.({});
  }
  receive(message) {
    this.onmessage?.({ data: typeof message === 'string' ? message : JSON.stringify(message) });
  }
}

const definition = {
  devices: [
    { id: 'flash', name: 'Flash', type: 'esp32_usb', ui_traits: { connection: 'serial' } },
    {
      id: 'console',
      name: 'Console',
      type: 'manual',
      ui_traits: { renderer: 'serial-wizard' },
      config: {
        serial_wizard: {
          baud: 921600,
          port_from_device: 'flash',
          welcome_text: 'Plug in the board',
          welcome_text_i18n: { zh: '插入开发板' },
          action_buttons: [
            { id: 'finish', label: '<b>Finish</b>', send: 'done ok' },
            { id: 'reset', send: 'reboot' },
          ],
        },
      },
    },
    { id: 'after', name: 'After', type: 'manual' },
  ],
};

const $ = (selector) => document.querySelector(selector);
const role = (name) => $(`.serial-wizard[data-device-id="console"] [data-role="${name}"]`);
const flush = () => new Promise((resolve) => setTimeout(resolve, 0));
const socket = () => FakeSocket.made.at(-1);

function enter(text) {
  role('input').value = text;
  role('input').dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
}

beforeEach(async () => {
  FakeSocket.made = [];
  vi.stubGlobal('WebSocket', FakeSocket);
  vi.stubGlobal('requestAnimationFrame', (draw) => setTimeout(draw, 0));
  vi.stubGlobal('fetch', vi.fn(deployApiFetch(definition)));
  vi.spyOn(Toast, 'show').mockImplementation(() => null);
  document.body.innerHTML = '<div id="content-area"></div>';
  await openDeployRoute({ id: 'demo' });
  await flush();
});

afterEach(() => {
  teardownDeployPage();
  vi.unstubAllGlobals();
});

describe('serial wizard', () => {
  test('draws the status, connect button, terminal, escaped action buttons and the command field', () => {
    expect(role('status').textContent).toBe('Plug in the board');
    expect(role('connect').textContent).toBe('Connect');
    expect(role('connect').dataset.connected).toBe('0');
    const actions = [...document.querySelectorAll('[data-role="action-button"]')];
    expect(actions.map((b) => [b.textContent, b.dataset.actionId, b.dataset.actionSend])).toEqual([
      ['<b>Finish</b>', 'finish', 'done ok'],
      ['reset', 'reset', 'reboot'],
    ]);
    expect(role('input').placeholder).toBe('Type a command and press Enter...');
    expect($('#serial-port-console')).not.toBeNull();
  });

  test('without any port the status shows an error and no socket is opened', () => {
    role('connect').click();
    expect(FakeSocket.made).toHaveLength(0);
    expect(role('status').textContent).toBe('Error');
    expect(role('status').classList.contains('error')).toBe(true);
  });

  test('connects on the referenced step port, relays lines and actions, and follows the device', async () => {
    page.stepStates.get('flash').port = '/dev/pts/7';
    enter('too early'); // no relay yet: nothing sent, field cleared
    expect(role('input').value).toBe('');
    role('connect').click();
    expect(socket().url).toMatch(/\/api\/serial-wizard\/ws$/);
    socket().open();
    expect(socket().sent).toEqual([{ type: 'port_open', port: '/dev/pts/7', baud: 921600 }]);
    socket().receive({ type: 'status', status: 'connected' });
    expect(role('connect').textContent).toBe('Disconnect');
    expect(role('connect').dataset.connected).toBe('1');
    expect(role('status').textContent).toBe('Connected');

    enter('version');
    document.querySelector('[data-action-id="finish"]').click();
    expect(socket().sent.slice(1)).toEqual([
      { type: 'send_line', text: 'version' },
      { type: 'action_click', id: 'finish', send: 'done ok' },
    ]);

    socket().receive({ type: 'data', text: '<img src=x onerror=alert(1)>\r\n' });
    socket().receive('not json');
    socket().receive({ type: 'status', status: 'flashing', message: 'Writing firmware' });
    await flush();
    expect(role('terminal').textContent).toBe('<img src=x onerror=alert(1)>\r\n');
    expect(role('terminal').querySelector('img')).toBeNull();
    expect(role('status').textContent).toBe('Writing firmware');

    socket().receive({ type: 'error', message: 'Port busy' });
    expect(role('status').textContent).toBe('Port busy');
    socket().receive({ type: 'step_done' });
    expect(role('status').textContent).toBe('Done');
    expect(page.stepStates.get('console').deploymentStatus).toBe('completed');
    expect(page.stepStates.get('after').deploymentStatus).not.toBe('completed');

    socket().receive({ type: 'status', status: 'disconnected' });
    expect(role('connect').textContent).toBe('Connect');
    expect(role('status').textContent).toBe('Disconnected');
  });

  test('disconnect sends close, closes the socket and resets the controls', () => {
    page.stepStates.get('flash').port = '/dev/pts/7';
    role('connect').click();
    const opened = socket();
    opened.open();
    opened.receive({ type: 'status', status: 'connected' });
    role('connect').click();
    expect(opened.sent.at(-1)).toEqual({ type: 'close' });
    expect(opened.readyState).toBe(FakeSocket.CLOSED);
    expect(role('connect').textContent).toBe('Connect');
    expect(role('status').textContent).toBe('Disconnected');
  });
});

describe('serial terminal', () => {
  test('keeps only the last characters of a burst, in one write per frame', () => {
    const pre = document.createElement('pre');
    document.body.append(pre);
    const frames = [];
    const terminal = new SerialTerminal(pre, { limit: 10, schedule: (draw) => frames.push(draw) });
    terminal.append('0123456');
    terminal.append('789abcdef');
    expect(frames).toHaveLength(1);
    frames.shift()();
    expect(pre.textContent).toBe('6789abcdef');
    terminal.append('XY');
    frames.shift()();
    expect(pre.textContent).toBe('89abcdefXY');
    expect(pre.textContent.length).toBe(10);
  });

  test('lines cut between reads stay whole lines; the oldest text goes first', () => {
    const pre = document.createElement('pre');
    document.body.append(pre);
    const terminal = new SerialTerminal(pre, { limit: 10, schedule: (draw) => draw() });
    terminal.append('ab\ncd\nef');
    terminal.append('gh\nij');
    expect(pre.textContent).toBe('cd\nefgh\nij');
    // Whole lines per block, so a new burst never lays out the history again.
    expect([...pre.children].map((block) => block.textContent)).toEqual(['cd\n', 'efgh\n', 'ij']);
    terminal.append('k\n');
    expect(pre.textContent).toBe('\nefgh\nijk\n');
    terminal.clear();
    terminal.append('new');
    expect(pre.textContent).toBe('new');
  });

  test('a burst becomes blocks of whole lines, a line longer than a block one of its own', () => {
    const pre = document.createElement('pre');
    document.body.append(pre);
    const terminal = new SerialTerminal(pre, { schedule: (draw) => draw() });
    const long = `${'x'.repeat(10000)}\n`;
    const burst = `${'line of text\n'.repeat(1000)}${long}${'more\n'.repeat(10)}end`;
    terminal.append(burst);
    expect(pre.textContent).toBe(burst);
    const blocks = [...pre.children].map((block) => block.textContent);
    expect(blocks.at(-1)).toBe('end');
    expect(blocks).toContain(long);
    for (const block of blocks.slice(0, -1)) {
      expect(block.endsWith('\n')).toBe(true);
      expect(block.length <= 8192 || block === long).toBe(true);
    }
  });
});
