// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';

const sockets = vi.hoisted(() => []);
vi.mock('../src/core/api/event-socket.js', async () => {
  const { fakeEventSocketModule } = await import('./support/fake-event-socket.js');
  return fakeEventSocketModule(sockets);
});

const { teardownDeployPage } = await import('../src/pages/deploy.js');
const { openDeployRoute } = await import('./support/deploy-route.js');
const { Toast } = await import('../src/core/toast.js');
const { stepRenderers } = await import('../src/pages/deploy/registry.js');
const pcm = await import('../src/pages/deploy/tools/audio-pcm.js');
const { detections, boxCorners, BOX_PALETTE } = await import('../src/pages/deploy/tools/box-overlay.js');
const { atPath, replaceFirst, jsonStringContent } = await import('../src/pages/deploy/tools/tool-frame.js');
const { outcomeOf, shownBody } = await import('../src/pages/deploy/tools/http-debug.js');
const { generatedImageSource, imageGenerationBody } = await import('../src/pages/deploy/tools/image-text-to-image.js');
const { isSolutionAssetPath, overlayFunction } = await import('../src/pages/deploy/tools/custom-overlay.js');

describe('audio formats', () => {
  test('a 4096-sample buffer at 48000/s becomes 1365 samples, 2730 bytes of PCM', () => {
    const input = Float32Array.from({ length: 4096 }, (_, i) => Math.sin(i / 10));
    const resampled = pcm.resampleTo16k(input, 48000);
    expect(resampled.length).toBe(1365);
    expect(pcm.floatToPcm16(resampled).byteLength).toBe(2730);
    expect(pcm.resampleTo16k(input, 16000)).toBe(input);
    // Interpolation between neighbours: 44100 → 16000 samples position 1 at 2.75625.
    const ramp = Float32Array.from({ length: 10 }, (_, i) => i);
    expect(pcm.resampleTo16k(ramp, 44100)[1]).toBeCloseTo(2.75625, 5);
  });

  test('PCM conversion clamps and scales asymmetrically, dropping fractions toward zero', () => {
    const view = new DataView(pcm.floatToPcm16(Float32Array.from([-2, -1, -0.5, 0, 0.5, 1, 3, 0.00002])));
    expect([0, 1, 2, 3, 4, 5, 6, 7].map((i) => view.getInt16(i * 2, true))).toEqual([
      -32768, -32768, -16384, 0, 16383, 32767, 32767, 0,
    ]);
  });

  test('chunks of odd lengths still give every sample once, in order', () => {
    const samples = Int16Array.from([1, -2, 300, -400, 32767, -32768, 7]);
    const bytes = new Uint8Array(samples.buffer);
    const chunker = new pcm.PcmChunker();
    const out = [];
    for (const [from, to] of [
      [0, 3],
      [3, 4],
      [4, 9],
      [9, 14],
    ]) {
      const whole = chunker.push(bytes.slice(from, to));
      if (whole) out.push(...pcm.pcm16ToFloat(whole));
    }
    expect(out.map((v) => Math.round(v * 32768))).toEqual([...samples]);
  });

  test('the sample rate header falls back to 24000', () => {
    expect(pcm.answerSampleRate(null)).toBe(24000);
    expect(pcm.answerSampleRate('fast')).toBe(24000);
    expect(pcm.answerSampleRate('22050')).toBe(22050);
  });

  test('waveform buckets take min and max, missing samples count as 0', () => {
    expect(pcm.waveformColumns(Float32Array.from([0.5, -0.25, 1]), 2)).toEqual([
      [-0.25, 0.5],
      [0, 1],
    ]);
    expect(pcm.playbackPercent(3, 0)).toBe(5);
    expect(pcm.playbackPercent(3, 2)).toBe(100);
  });
});

describe('templates and answers', () => {
  test('dot paths follow keys and array positions', () => {
    const answer = { choices: [{ message: { content: 'hi' } }] };
    expect(atPath(answer, 'choices.0.message.content')).toBe('hi');
    expect(atPath(answer, 'choices.1.message')).toBeUndefined();
  });

  test('texts go into templates JSON-escaped and literally', () => {
    const body = replaceFirst(
      '{"q": "{{input}}", "again": "{{input}}"}',
      'input',
      jsonStringContent('say "hi"\nnow $& $1'),
    );
    expect(JSON.parse(body)).toEqual({ q: 'say "hi"\nnow $& $1', again: '{{input}}' });
    const withImage = imageGenerationBody(
      '{"p":"{{input}}","b":"{{image_base64}}","u":"{{image_data_url}}"}',
      'x',
      'data:image/png;base64,QUJD',
    );
    expect(JSON.parse(withImage)).toEqual({ p: 'x', b: 'QUJD', u: 'data:image/png;base64,QUJD' });
    expect(JSON.parse(imageGenerationBody('{"b":"{{image_base64}}"}', '', null))).toEqual({ b: '' });
  });

  test('HTTP console outcomes and bodies', () => {
    expect(outcomeOf({ status_code: 201, elapsed_ms: 12, error: null }, {})).toEqual({
      kind: 'error',
      status: '201 (12ms)',
    });
    expect(outcomeOf({ status_code: 201, elapsed_ms: 3 }, { expected_status: 201 }).kind).toBe('success');
    expect(outcomeOf({ status_code: 0, elapsed_ms: 3, error: 'timed out' }, {}).status).toBe('timed out');
    expect(shownBody('{"a":1}', false)).toBe('{\n  "a": 1\n}');
    expect(shownBody('plain {', true)).toBe('plain {\n... (truncated)');
  });

  test('generated images: data URLs, paths on the endpoint host, bare Base64', () => {
    const config = { response_image_path: 'images.0' };
    const url = 'http://10.0.0.5:7860/v1/generate';
    expect(generatedImageSource('{"images":["/outputs/a.png"]}', config, url)).toBe(
      'http://10.0.0.5:7860/outputs/a.png',
    );
    expect(generatedImageSource('{"images":["QUJD"]}', { ...config, response_mime_type: 'image/jpeg' }, url)).toBe(
      'data:image/jpeg;base64,QUJD',
    );
    expect(generatedImageSource('{"images":[]}', config, url)).toBeNull();
    expect(generatedImageSource('  ', {}, url)).toBeNull();
    expect(generatedImageSource('https://cdn/x.png', {}, url)).toBe('https://cdn/x.png');
  });
});

describe('detections', () => {
  test('xywh boxes and colours by first appearance of a label', () => {
    expect(boxCorners([10, 20, 30, 40], 'xywh')).toEqual({ x1: 10, y1: 20, x2: 40, y2: 60 });
    expect(boxCorners({ x1: 0, y1: 0, x2: 5, y2: 6 }, 'xyxy')).toEqual({ x1: 0, y1: 0, x2: 5, y2: 6 });
    const found = detections({
      predictions: [
        { class: 'person', confidence: 0.9, box: [0, 0, 1, 1] },
        { class: 'dog', box: [0, 0, 1, 1] },
        { class: 'person', confidence: 0.5, box: [0, 0, 1, 1] },
        { class: 'cat' },
        { confidence: 0.1, box: [1, 1, 2, 2] },
      ],
    });
    expect(found.map((d) => [d.label, d.confidence, d.color])).toEqual([
      ['person', 0.9, BOX_PALETTE[0]],
      ['dog', 0, BOX_PALETTE[1]],
      ['person', 0.5, BOX_PALETTE[0]],
      ['unknown', 0.1, BOX_PALETTE[2]],
    ]);
  });

  test('custom overlays come only from the solution and must export a function', async () => {
    expect(['https://evil/x.js', '/api/x.js', '../x.js', 'a/../../x.js', '//h/x.js'].map(isSolutionAssetPath)).toEqual([
      false,
      false,
      false,
      false,
      false,
    ]);
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const importer = vi.fn(async () => ({ drawOverlay: () => 'drawn' }));
    expect((await overlayFunction('demo', 'overlay/boxes.js', importer))()).toBe('drawn');
    await overlayFunction('demo', 'overlay/boxes.js', importer);
    expect(importer).toHaveBeenCalledTimes(1);
    expect(importer.mock.calls[0][0]).toBe('/api/solutions/demo/assets/overlay/boxes.js');
    expect(await overlayFunction('demo', 'overlay/none.js', async () => ({ value: 1 }))).toBeNull();
    expect(await overlayFunction('demo', 'https://evil/x.js', importer)).toBeNull();
    expect(importer).toHaveBeenCalledTimes(1);
    warn.mockRestore();
  });
});

const definition = {
  devices: [
    {
      id: 'setup',
      name: 'Setup',
      type: 'script',
      ui_traits: { auto_deploy: true },
      user_inputs: [{ id: 'port', default: '9000' }],
    },
    {
      id: 'console',
      name: 'Console',
      type: 'manual',
      ui_traits: { renderer: 'http-debug' },
      config: {
        http_debug: {
          endpoints: [
            { id: 'health', name: 'Health', url_template: 'http://127.0.0.1:{{port}}/health' },
            {
              id: 'make',
              name: 'Make',
              method: 'post',
              url_template: 'http://127.0.0.1:{{port}}/make',
              body: '{}',
              headers: { 'X-K': 'v' },
            },
          ],
        },
      },
    },
    {
      id: 'chat',
      name: 'Chat',
      type: 'manual',
      ui_traits: { renderer: 'text-chat' },
      user_inputs: [{ id: 'model', default: 'tiny' }],
      config: {
        text_chat: {
          endpoint: { url_template: 'http://127.0.0.1:{{port}}/v1/{{model}}' },
          request_template: '{"model": "{{model}}", "prompt": "{{input}}"}',
          response_path: 'choices.0.message.content',
        },
      },
    },
    {
      id: 'vision',
      name: 'Vision',
      type: 'manual',
      ui_traits: { renderer: 'image-text-chat' },
      config: { image_text_chat: { endpoint: { url_template: 'http://x/' } } },
    },
    {
      id: 'voice',
      name: 'Voice',
      type: 'manual',
      ui_traits: { renderer: 'voice-chat' },
      user_inputs: [{ id: 'host', default: '' }],
    },
  ],
};

const proxyCalls = [];
let proxyAnswer = () => ({ status_code: 200, elapsed_ms: 5, body: '{"ok":true}', truncated: false, error: null });

function stubApi() {
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url, options) => {
      const path = String(url).replace(/^.*\/api/, '');
      let body = {};
      if (path.startsWith('/solutions/demo/deployment')) body = definition;
      else if (path.startsWith('/solutions/demo')) body = { id: 'demo', name: 'Demo' };
      else if (path.startsWith('/devices/detect')) body = [];
      else if (path.startsWith('/deployments/start')) body = { deployment_id: 'dep-1' };
      else if (path.startsWith('/commands/http-proxy')) {
        const request = JSON.parse(options.body);
        proxyCalls.push(request);
        body = proxyAnswer(request);
      }
      return new Response(JSON.stringify(body), { status: 200, headers: { 'content-type': 'application/json' } });
    }),
  );
}

const $ = (selector) => document.querySelector(selector);
const settle = () => new Promise((resolve) => setTimeout(resolve, 10));

describe('tools on the deploy page', () => {
  beforeEach(async () => {
    document.body.innerHTML = '<div id="content-area"></div>';
    proxyCalls.length = 0;
    vi.spyOn(Toast, 'show').mockImplementation(() => null);
    stubApi();
    await openDeployRoute({ id: 'demo' });
    await settle();
    // Deploying the first step gives the later tools its input values.
    $('#deploy-btn-setup').click();
    await settle();
    sockets.at(-1)?.emit('status', { status: 'completed' });
    await settle();
  });

  afterEach(() => {
    teardownDeployPage();
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
  });

  test('registered under their names, the voice demo under its alias too', () => {
    for (const name of [
      'http-debug',
      'text-chat',
      'image-predict',
      'image-text-chat',
      'image-text-to-image',
      'voice-demo',
    ])
      expect(stepRenderers.get(name)).toBeTruthy();
    expect(stepRenderers.get('voice-chat')).toBe(stepRenderers.get('voice-demo'));
  });

  test('the HTTP console runs all endpoints in order and shows status and bodies', async () => {
    proxyAnswer = (request) =>
      request.method === 'POST'
        ? { status_code: 201, elapsed_ms: 7, body: 'created <b>', truncated: true, error: null }
        : { status_code: 200, elapsed_ms: 5, body: '{"ok":true}', truncated: false, error: null };
    $('#http-run-all-console').click();
    expect($('#http-run-all-console').disabled).toBe(true);
    await settle();
    expect(proxyCalls.map((c) => [c.method, c.url, c.timeout])).toEqual([
      ['GET', 'http://127.0.0.1:9000/health', 10],
      ['POST', 'http://127.0.0.1:9000/make', 10],
    ]);
    expect(proxyCalls[1].headers).toEqual({ 'X-K': 'v' });
    expect($('#http-result-console-health').className).toContain('success');
    expect($('#http-result-console-health pre').textContent).toBe('{\n  "ok": true\n}');
    expect($('#http-result-console-make').className).toContain('error');
    expect($('#http-result-console-make .http-debug-status').textContent).toBe('201 (7ms)');
    expect($('#http-result-console-make pre').textContent).toBe('created <b>\n... (truncated)');
    // Each line shows the address that was sent, not its placeholders.
    expect([...document.querySelectorAll('.http-debug-url')].map((code) => code.textContent)).toEqual([
      'http://127.0.0.1:9000/health',
      'http://127.0.0.1:9000/make',
    ]);
    expect($('#http-run-all-console').disabled).toBe(false);
  });

  test('text chat sends the escaped text in the template and shows the answer at the path', async () => {
    proxyAnswer = () => ({
      status_code: 200,
      elapsed_ms: 1,
      body: '{"choices":[{"message":{"content":"<hello>"}}]}',
      truncated: false,
      error: null,
    });
    $('#input-chat-model').value = 'big';
    $('#text-chat-input-chat').value = ' a "quote"\nand $& ';
    $('#text-chat-input-chat').dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    await settle();
    expect(proxyCalls).toHaveLength(1);
    // Only the address is filled from the inputs; the template keeps its other placeholders.
    expect(JSON.parse(proxyCalls[0].body)).toEqual({ model: '{{model}}', prompt: 'a "quote"\nand $&' });
    expect(proxyCalls[0].url).toBe('http://127.0.0.1:9000/v1/big');
    expect(proxyCalls[0]).toMatchObject({
      method: 'POST',
      timeout: 120,
      headers: { 'Content-Type': 'application/json' },
    });
    expect($('#text-chat-result-chat').textContent).toBe('<hello>');

    proxyAnswer = () => ({ status_code: 0, elapsed_ms: 1, body: '', truncated: false, error: 'Connection refused' });
    $('#text-chat-send-chat').click();
    await settle();
    expect($('#text-chat-result-chat .tool-result-error').textContent).toBe('Connection refused');
  });

  test('image-text chat without an image sends nothing', async () => {
    $('#itc-send-vision').click();
    await settle();
    expect(proxyCalls).toHaveLength(0);
  });

  test('the voice demo asks for the host first and reports an empty synthesis answer', async () => {
    $('#tts-input-voice').value = 'hello';
    $('#tts-btn-voice').click();
    await settle();
    expect(Toast.show).toHaveBeenCalledWith('Please enter the Jetson IP address first', 'warning', undefined);

    $('#input-voice-host').value = ' 10.0.0.9 ';
    const original = globalThis.fetch;
    const ttsCalls = [];
    vi.stubGlobal('fetch', async (url, options) => {
      if (!String(url).includes('/voice-demo/tts')) return original(url, options);
      ttsCalls.push(String(url));
      return new Response(new Uint8Array([1, 2]), { status: 200 });
    });
    class FakeAudioContext {
      state = 'running';
      currentTime = 0;
      destination = {};
      createBuffer() {
        return { duration: 0, copyToChannel() {} };
      }
      createBufferSource() {
        return { connect() {}, start() {} };
      }
      close() {
        return Promise.resolve();
      }
    }
    vi.stubGlobal('AudioContext', FakeAudioContext);
    vi.spyOn(console, 'error').mockImplementation(() => {});
    $('#tts-btn-voice').click();
    await settle();
    await settle();
    expect(ttsCalls[0]).toMatch(/\/api\/voice-demo\/tts\?host=10\.0\.0\.9&port=8621&text=hello&sid=0$/);
    expect(Toast.show).toHaveBeenCalledWith('TTS failed: Empty audio response (2 bytes)', 'error', undefined);
    expect($('#tts-btn-voice').disabled).toBe(false);
    expect($('#tts-btn-voice').textContent).toBe('Generate');
  });
  test('releasing the record button before the socket opens sends nothing and changes nothing', async () => {
    $('#input-voice-host').value = '10.0.0.9';
    const sent = [];
    class FakeSocket {
      static CONNECTING = 0;
      static OPEN = 1;
      readyState = 0;
      constructor(url) {
        FakeSocket.last = this;
        this.url = url;
      }
      send(data) {
        sent.push(data);
      }
      close() {
        this.readyState = 3;
        this.onerror?.();
        this.onclose?.();
      }
    }
    vi.stubGlobal('WebSocket', FakeSocket);
    const stopped = [];
    Object.defineProperty(navigator, 'mediaDevices', {
      configurable: true,
      value: { getUserMedia: async () => ({ getTracks: () => [{ stop: () => stopped.push(true) }] }) },
    });
    const before = $('#asr-result-voice').innerHTML;
    $('#asr-btn-voice').dispatchEvent(new MouseEvent('mousedown', { cancelable: true }));
    await settle();
    expect(FakeSocket.last.url).toMatch(/\/api\/voice-demo\/asr\?host=10\.0\.0\.9&port=8621$/);
    $('#asr-btn-voice').dispatchEvent(new MouseEvent('mouseup', { cancelable: true }));
    await new Promise((resolve) => setTimeout(resolve, 600));
    FakeSocket.last.onopen?.();
    expect(sent).toEqual([]);
    expect(stopped).toEqual([true]);
    expect($('#asr-result-voice').innerHTML).toBe(before);
    expect($('#asr-btn-voice').classList.contains('recording')).toBe(false);
  });
});
