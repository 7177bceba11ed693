import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';

vi.mock('../src/core/backend.js', async (importOriginal) => ({
  ...(await importOriginal()),
  getWsBase: () => 'ws://127.0.0.1:3260',
}));

const { EventSocket } = await import('../src/core/api/event-socket.js');

/** Stands in for the browser's WebSocket: records instances, lets the test drive events. */
class FakeWebSocket {
  static CONNECTING = 0;
  static OPEN = 1;
  static CLOSED = 3;
  static instances = [];

  constructor(url) {
    this.url = url;
    this.readyState = FakeWebSocket.CONNECTING;
    this.sent = [];
    FakeWebSocket.instances.push(this);
  }

  send(text) {
    this.sent.push(text);
  }

  close(code, reason) {
    this.closedWith = [code, reason];
    this.serverClose(code, reason);
  }

  serverOpen() {
    this.readyState = FakeWebSocket.OPEN;
    this.onopen?.({});
  }

  serverClose(code, reason = '') {
    this.readyState = FakeWebSocket.CLOSED;
    this.onclose?.({ code, reason, wasClean: code === 1000 });
  }

  serverMessage(data) {
    this.onmessage?.({ data: typeof data === 'string' ? data : JSON.stringify(data) });
  }
}

const sockets = () => FakeWebSocket.instances;
const latest = () => sockets().at(-1);

beforeEach(() => {
  FakeWebSocket.instances = [];
  vi.stubGlobal('WebSocket', FakeWebSocket);
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

function openSocket() {
  const socket = new EventSocket('dep-1');
  const closes = [];
  socket.on('close', (data) => closes.push(data));
  socket.connect();
  return { socket, closes };
}

describe('connection', () => {
  test('connects to /ws/logs/{id} without the /api prefix, asking for batches, and reports open', () => {
    const socket = new EventSocket('dep-1');
    const opened = vi.fn();
    socket.on('open', opened);
    socket.connect();
    expect(latest().url).toBe('ws://127.0.0.1:3260/ws/logs/dep-1?batch=1');
    expect(socket.isConnected()).toBe(false);
    latest().serverOpen();
    expect(opened).toHaveBeenCalledWith({ connected: true });
    expect(socket.isConnected()).toBe(true);
  });

  test('send goes out as JSON only while open', () => {
    const { socket } = openSocket();
    socket.send({ type: 'ping' });
    latest().serverOpen();
    socket.send({ type: 'ping' });
    expect(latest().sent).toEqual(['{"type":"ping"}']);
  });
});

describe('reconnection', () => {
  test('an unreachable server is retried after 1, 2, 4, 8 and 16 s, then never again', () => {
    const { closes } = openSocket();
    const delays = [1000, 2000, 4000, 8000, 16000];
    for (const [index, delay] of delays.entries()) {
      latest().serverClose(1006);
      expect(closes.at(-1)).toMatchObject({ code: 1006, willReconnect: true, reconnectAttempt: index + 1 });
      vi.advanceTimersByTime(delay - 1);
      expect(sockets()).toHaveLength(index + 1);
      vi.advanceTimersByTime(1);
      expect(sockets()).toHaveLength(index + 2);
    }
    latest().serverClose(1006);
    expect(closes.at(-1)).toMatchObject({ willReconnect: false, reconnectAttempt: 5 });
    vi.advanceTimersByTime(60000);
    expect(sockets()).toHaveLength(6);
  });

  test('each successful open resets the schedule, so a flaky link is always retried after 1 s', () => {
    const { closes } = openSocket();
    for (let round = 0; round < 7; round++) {
      latest().serverOpen();
      latest().serverClose(1011);
      expect(closes.at(-1)).toMatchObject({ willReconnect: true, reconnectAttempt: 1 });
      vi.advanceTimersByTime(1000);
    }
    expect(sockets()).toHaveLength(8);
  });

  test('a close with code 1000 never reconnects', () => {
    const { closes } = openSocket();
    latest().serverOpen();
    latest().serverClose(1000, 'done');
    expect(closes).toEqual([{ code: 1000, reason: 'done', wasClean: true, willReconnect: false, reconnectAttempt: 0 }]);
    vi.advanceTimersByTime(60000);
    expect(sockets()).toHaveLength(1);
  });

  test('disconnect closes with 1000 "Client disconnect" and cancels a pending reconnection', () => {
    const { socket } = openSocket();
    latest().serverClose(1006);
    vi.advanceTimersByTime(1000);
    latest().serverClose(1006); // second attempt scheduled in 2 s
    socket.disconnect();
    vi.advanceTimersByTime(60000);
    expect(sockets()).toHaveLength(2);

    socket.connect();
    latest().serverOpen();
    socket.disconnect();
    expect(latest().closedWith).toEqual([1000, 'Client disconnect']);
    expect(socket.ws).toBeNull();
    vi.advanceTimersByTime(60000);
    expect(sockets()).toHaveLength(3);
  });
});

describe('messages', () => {
  test.each([
    [{ type: 'log', message: 'hi' }, 'log', { type: 'log', message: 'hi' }],
    [{ type: 'status', status: 'running' }, 'status', { type: 'status', status: 'running' }],
    [{ type: 'progress', progress: 50 }, 'progress', { type: 'progress', progress: 50 }],
    [{ type: 'pre_check_failed', reason: 'x' }, 'status', { status: 'failed' }],
    [{ type: 'device_completed', status: 'completed' }, 'status', { status: 'completed' }],
    [{ type: 'deployment_completed', status: 'failed' }, 'status', { status: 'failed' }],
    [{ type: 'docker_not_installed', fix: 'a' }, 'docker_not_installed', { type: 'docker_not_installed', fix: 'a' }],
  ])('%o is emitted as %s', (message, event, data) => {
    const { socket } = openSocket();
    const seen = [];
    for (const name of ['log', 'status', 'progress', 'docker_not_installed'])
      socket.on(name, (d) => seen.push([name, d]));
    latest().serverMessage(message);
    expect(seen).toEqual([[event, data]]);
  });

  test.each(['device_started', 'pre_check_started', 'pre_check_passed', 'ping', 'pong', 'mystery'])(
    '"%s" emits nothing',
    (type) => {
      const { socket } = openSocket();
      const listener = vi.fn();
      for (const name of ['log', 'status', 'progress', 'docker_not_installed']) socket.on(name, listener);
      const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
      latest().serverMessage({ type });
      expect(listener).not.toHaveBeenCalled();
      expect(warn).toHaveBeenCalledTimes(type === 'mystery' ? 1 : 0);
    },
  );

  test('a batch frame is emitted as its messages, one by one and in order', () => {
    const { socket } = openSocket();
    const seen = [];
    for (const name of ['log', 'status', 'progress']) socket.on(name, (d) => seen.push([name, d]));
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    latest().serverMessage({
      type: 'batch',
      messages: [
        { type: 'log', level: 'info', message: 'one' },
        { type: 'ping' },
        { type: 'progress', progress: 10 },
        { type: 'log', message: 'two' },
        { type: 'deployment_completed', status: 'completed' },
      ],
    });
    expect(seen).toEqual([
      ['log', { type: 'log', level: 'info', message: 'one' }],
      ['progress', { type: 'progress', progress: 10 }],
      ['log', { type: 'log', message: 'two' }],
      ['status', { status: 'completed' }],
    ]);
    expect(warn).not.toHaveBeenCalled();
  });

  test('invalid JSON is logged and dropped', () => {
    const { socket } = openSocket();
    const log = vi.fn();
    socket.on('log', log);
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    latest().serverMessage('{not json');
    expect(log).not.toHaveBeenCalled();
    expect(error).toHaveBeenCalledWith('Failed to parse WebSocket message:', expect.any(SyntaxError));
  });
});

describe('listeners', () => {
  test('on returns an unsubscribe function; unknown events are ignored; order is kept', () => {
    const socket = new EventSocket('d');
    const calls = [];
    const off = socket.on('log', () => calls.push('first'));
    socket.on('log', () => calls.push('second'));
    socket.on('nonsense', () => calls.push('never'));
    socket.emit('log', {});
    off();
    socket.emit('log', {});
    socket.emit('nonsense', {});
    expect(calls).toEqual(['first', 'second', 'second']);
  });
});
