// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { PreviewSession, aspectPadding, canvasPlacement } from '../src/pages/deploy/tools/preview/preview-session.js';
import {
  actionTargetType,
  mqttOptions,
  normaliseWebAddress,
  videoOptions,
} from '../src/pages/deploy/tools/preview/connect-options.js';
import { JpegFrameSplitter } from '../src/pages/deploy/tools/preview/mjpeg-reader.js';

describe('picture geometry', () => {
  it.each([
    ['16:9', '56.25%'],
    ['4:3', '75.00%'],
    ['bad', '56.25%'],
  ])('aspect %s pads %s', (ratio, padding) => expect(aspectPadding(ratio)).toBe(padding));

  it.each([
    [[800, 450, 1280, 720], { left: 0, top: 0, width: 800, height: 450 }],
    [[800, 450, 640, 480], { left: 100, top: 0, width: 600, height: 450 }],
    [[800, 450, 1000, 250], { left: 0, top: 125, width: 800, height: 200 }],
    [[800, 450, 0, 0], { left: 0, top: 0, width: 800, height: 450 }],
  ])('area and picture %j place the canvas at %j', (args, placement) =>
    expect(canvasPlacement(...args)).toEqual(placement),
  );
});

describe('connect options', () => {
  it('takes an empty topic as inference/results and a port of abc as 1883', () => {
    expect(mqttOptions({}, { mqtt_broker: 'b', mqtt_port: 'abc', mqtt_topic: '' })).toEqual({
      mqttBroker: 'b',
      mqttPort: 1883,
      mqttTopic: 'inference/results',
    });
  });

  it('prefers templates, then the definition, then the inputs', () => {
    const preview = {
      mqtt: {
        broker_template: '{{host}}',
        port_template: '{{p}}',
        topic: 'x/y',
        username_template: '{{u}}',
        password: 'pw',
      },
    };
    expect(mqttOptions(preview, { host: 'h', p: '1884', u: 'me', mqtt_topic: 't' })).toEqual({
      mqttBroker: 'h',
      mqttPort: 1884,
      mqttTopic: 't',
      mqttUsername: 'me',
      mqttPassword: 'pw',
    });
  });

  it.each([
    [
      { video: { type: 'mjpeg_direct', mjpeg_url_template: ' 10.0.0.2:8080/{{path}} ' } },
      { path: 'cam' },
      { mjpegDirectUrl: 'http://10.0.0.2:8080/cam' },
    ],
    [{ video: { type: 'external_url', rtsp_url_template: 'HTTPS://h/x' } }, {}, { externalUrl: 'HTTPS://h/x' }],
    [{ video: { rtsp_url_template: 'rtsp://{{host}}/s' } }, { host: 'cam' }, { rtspUrl: 'rtsp://cam/s' }],
    [{}, { rtsp_url: 'rtsp://a/b' }, { rtspUrl: 'rtsp://a/b' }],
  ])('video %j', (preview, values, expected) => expect(videoOptions(preview, values)).toEqual(expected));

  it('maps target types for device actions', () => {
    expect([
      actionTargetType({ target_type: 'local' }),
      actionTargetType({ method: 'remote' }),
      actionTargetType({}, 'local'),
      actionTargetType({}, 'x'),
    ]).toEqual(['docker_local', 'docker_remote', 'docker_local', undefined]);
    expect(normaliseWebAddress(' 192.168.1.5:8080 ')).toBe('http://192.168.1.5:8080');
  });
});

describe('in-page MJPEG splitting', () => {
  it('yields whole frames however the bytes are cut and drops bytes before a start marker', () => {
    const bytes = Uint8Array.from([1, 2, 0xff, 0xd8, 7, 0xff, 0xd9, 9, 0xff, 0xd8, 8, 8, 0xff, 0xd9]);
    for (const size of [1, 3, bytes.length]) {
      const splitter = new JpegFrameSplitter();
      const frames = [];
      for (let at = 0; at < bytes.length; at += size) frames.push(...splitter.push(bytes.slice(at, at + size)));
      expect(frames.map((frame) => [...frame])).toEqual([
        [0xff, 0xd8, 7, 0xff, 0xd9],
        [0xff, 0xd8, 8, 8, 0xff, 0xd9],
      ]);
    }
  });
});

/** A WebSocket double: records what the page sends and lets the test answer. */
class FakeSocket {
  static last = null;
  constructor(url) {
    this.url = url;
    this.sent = [];
    FakeSocket.last = this;
    queueMicrotask(() => this.onopen?.());
  }
  send(text) {
    this.sent.push(JSON.parse(text));
  }
  close() {
    this.closed = true;
  }
  answer(message) {
    this.onmessage?.({ data: JSON.stringify(message) });
  }
}

function recordingCanvasContext() {
  const calls = [];
  return new Proxy(
    { calls },
    {
      get: (target, prop) => (prop in target ? target[prop] : (...args) => calls.push([prop, ...args])),
      set: () => true,
    },
  );
}

describe('PreviewSession', () => {
  afterEach(() => vi.useRealTimers());

  function session(fetchFn = vi.fn()) {
    const container = document.createElement('div');
    document.body.append(container);
    const preview = new PreviewSession(container, {}, { fetchFn, WebSocketClass: FakeSocket });
    const ctx = recordingCanvasContext();
    preview.canvas.getContext = () => ctx;
    return { preview, container, ctx, fetchFn };
  }

  it('starts the backend stream, relays MQTT and stops the stream on disconnect', async () => {
    const fetchFn = vi.fn(async (url) => ({
      ok: true,
      json: async () => (url.endsWith('/start') ? { stream_id: 's1', mjpeg_url: '/api/preview/stream/s1/mjpeg' } : {}),
    }));
    const { preview, container } = session(fetchFn);
    const seen = [];
    preview.onMessage((payload) => seen.push(payload));
    await preview.connect({
      rtspUrl: 'rtsp://cam/s',
      mqttBroker: 'b',
      mqttTopic: 't',
      mqttPassword: 'p',
      mqttUsername: 'u',
    });
    expect(JSON.parse(fetchFn.mock.calls[0][1].body)).toEqual({
      rtsp_url: 'rtsp://cam/s',
      stream_id: null,
      fps: 10,
      quality: 5,
    });
    expect(preview.img.getAttribute('src')).toBe('/api/preview/stream/s1/mjpeg');
    await Promise.resolve();
    expect(FakeSocket.last.sent).toEqual([
      { action: 'connect', broker: 'b', port: 1883, topic: 't', username: 'u', password: 'p' },
    ]);
    FakeSocket.last.answer({ type: 'status', connected: true });
    expect(container.querySelector('#preview-status-mqtt').classList.contains('connected')).toBe(true);
    FakeSocket.last.answer({ type: 'mqtt_message', payload: { n: 1 } });
    expect(seen).toEqual([{ n: 1 }]);
    expect(container.querySelector('#preview-msg-count').textContent).toBe('MSG: 1');
    await preview.disconnect();
    expect(fetchFn.mock.calls[1][0]).toMatch(/\/preview\/stream\/s1\/stop$/);
    expect(FakeSocket.last.closed).toBe(true);
    expect(container.querySelector('#preview-connect-btn').textContent).toBe('Start Preview');
  });

  it('shows a refused start as the video error and passes it on', async () => {
    const fetchFn = vi.fn(async () => ({
      ok: false,
      json: async () => ({ detail: 'rtsp_url must start with rtsp://' }),
    }));
    const { preview, container } = session(fetchFn);
    await expect(preview.connect({ rtspUrl: 'file:///x' })).rejects.toThrow('rtsp_url must start');
    const indicator = container.querySelector('#preview-status-rtsp');
    expect(indicator.classList.contains('error')).toBe(true);
    expect(indicator.textContent).toContain('rtsp_url must start');
    expect(preview.isConnected).toBe(false);
  });

  it('draws the red error box for the first three failing overlays only, and clears 3 s after the last message', async () => {
    vi.useFakeTimers();
    const { preview, ctx } = session();
    preview.setOverlayRenderer(() => {
      throw new Error('boom');
    });
    vi.spyOn(console, 'error').mockImplementation(() => {});
    for (let i = 0; i < 5; i += 1) preview.drawOverlay({});
    const boxes = ctx.calls.filter(([name, ...args]) => name === 'fillRect' && args.join() === '10,10,300,30');
    expect(boxes).toHaveLength(3);
    expect(ctx.calls.some(([name, text]) => name === 'fillText' && text === 'Overlay error: boom')).toBe(true);
    const clearsBefore = ctx.calls.filter(([name]) => name === 'clearRect').length;
    vi.advanceTimersByTime(2999);
    expect(ctx.calls.filter(([name]) => name === 'clearRect').length).toBe(clearsBefore);
    vi.advanceTimersByTime(1);
    expect(ctx.calls.filter(([name]) => name === 'clearRect').length).toBe(clearsBefore + 1);
  });
});
