import { createServer } from 'node:http';
import { afterEach, describe, expect, test, vi } from 'vitest';
import { BackendLocator, DEFAULT_BACKEND_PORT } from '../src/core/backend.js';

const pageAt = (href) => {
  const url = new URL(href);
  return { location: { hostname: url.hostname, port: url.port, protocol: url.protocol, host: url.host } };
};

function hostWith(invoke) {
  return { canInvoke: () => invoke !== null, invoke: invoke ?? (() => Promise.reject(new Error('none'))) };
}

const noWait = () => Promise.resolve();

describe('port discovery (host mode)', () => {
  test('a page served by the backend at 127.0.0.1 takes its own port without asking the host', async () => {
    const win = pageAt('http://127.0.0.1:5000/#/devices');
    const invoke = vi.fn();
    const locator = new BackendLocator({ win, hostMode: true, host: hostWith(invoke), wait: noWait });
    expect(await locator.discoverPort()).toBe(5000);
    expect(invoke).not.toHaveBeenCalled();
    expect(win.__BACKEND_PORT__).toBe(5000);
    expect([locator.apiBase(), locator.wsBase()]).toEqual(['http://127.0.0.1:5000/api', 'ws://127.0.0.1:5000']);
  });

  test('a page at "localhost" asks the host', async () => {
    const invoke = vi.fn(async () => 4100);
    const locator = new BackendLocator({
      win: pageAt('http://localhost:5000/'),
      hostMode: true,
      host: hostWith(invoke),
      wait: noWait,
    });
    expect(await locator.discoverPort()).toBe(4100);
    expect(invoke).toHaveBeenCalledWith('get_backend_port');
  });

  test('a port set on the window wins over asking the host', async () => {
    const win = { ...pageAt('app://localhost/'), __BACKEND_PORT__: 4200 };
    const invoke = vi.fn(async () => 4100);
    expect(await new BackendLocator({ win, hostMode: true, host: hostWith(invoke), wait: noWait }).discoverPort()).toBe(
      4200,
    );
    expect(invoke).not.toHaveBeenCalled();
  });

  test('a failing or non-positive host answer falls back to polling the window, then to 3260', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const win = pageAt('app://localhost/');
    let rounds = 0;
    const wait = async () => {
      rounds += 1;
    };
    const failing = new BackendLocator({
      win,
      hostMode: true,
      host: hostWith(async () => {
        throw new Error('x');
      }),
      wait,
    });
    expect(await failing.discoverPort()).toBe(DEFAULT_BACKEND_PORT);
    expect(rounds).toBe(50);
    expect(warn).toHaveBeenCalledWith('Backend port not available, using default 3260');

    const lateWin = pageAt('app://localhost/');
    const late = new BackendLocator({
      win: lateWin,
      hostMode: true,
      host: hostWith(async () => 0),
      wait: async () => {
        lateWin.__BACKEND_PORT__ = 4300;
      },
    });
    expect(await late.discoverPort()).toBe(4300);
  });

  test('discovery runs once per page load', async () => {
    const invoke = vi.fn(async () => 4100);
    const locator = new BackendLocator({
      win: pageAt('app://localhost/'),
      hostMode: true,
      host: hostWith(invoke),
      wait: noWait,
    });
    await Promise.all([locator.discoverPort(), locator.discoverPort()]);
    expect(invoke).toHaveBeenCalledTimes(1);
  });
});

describe('bases (browser mode)', () => {
  test.each([
    ['http://192.168.1.20:3260/', 'ws://192.168.1.20:3260'],
    ['https://orvanta.example.org/', 'wss://orvanta.example.org'],
  ])('%s uses /api and %s', (href, wsBase) => {
    const locator = new BackendLocator({ win: pageAt(href), hostMode: false });
    expect([locator.apiBase(), locator.wsBase()]).toEqual(['/api', wsBase]);
  });
});

describe('waitForBackend', () => {
  let server;
  afterEach(() => new Promise((resolve) => (server ? server.close(resolve) : resolve())));

  async function backendAnswering(statuses) {
    const seen = [];
    server = createServer((req, res) => {
      seen.push(req.url);
      res.writeHead(statuses.shift() ?? 200);
      res.end('{}');
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    return { port: server.address().port, seen };
  }

  test('browser mode does not wait', async () => {
    const fetchFn = vi.fn();
    expect(await new BackendLocator({ win: pageAt('http://x/'), hostMode: false, fetchFn }).waitForBackend()).toBe(
      true,
    );
    expect(fetchFn).not.toHaveBeenCalled();
  });

  test('host mode probes /api/health until it answers 2xx', async () => {
    const { port, seen } = await backendAnswering([503, 500]);
    const locator = new BackendLocator({
      win: pageAt(`http://127.0.0.1:${port}/`),
      hostMode: true,
      healthIntervalMs: 1,
    });
    expect(await locator.waitForBackend()).toBe(true);
    expect(seen).toEqual(['/api/health', '/api/health', '/api/health']);
  });

  test('gives up after the last attempt and lets start-up go on', async () => {
    const { port, seen } = await backendAnswering([500, 500, 500, 500]);
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const locator = new BackendLocator({
      win: pageAt(`http://127.0.0.1:${port}/`),
      hostMode: true,
      healthAttempts: 3,
      healthIntervalMs: 1,
    });
    expect(await locator.waitForBackend()).toBe(false);
    expect(seen).toHaveLength(3);
    expect(console.warn).toHaveBeenCalledWith('Backend health check timeout, proceeding anyway');
  });

  test('a refused connection counts as a failed attempt', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const locator = new BackendLocator({
      win: pageAt('http://127.0.0.1:1/'),
      hostMode: true,
      healthAttempts: 2,
      healthIntervalMs: 1,
    });
    expect(await locator.waitForBackend()).toBe(false);
  });
});
