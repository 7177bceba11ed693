import { createServer } from 'node:http';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, test, vi } from 'vitest';

const backend = vi.hoisted(() => ({ base: '' }));
vi.mock('../src/core/backend.js', async (importOriginal) => ({
  ...(await importOriginal()),
  getApiBase: () => backend.base,
}));

const { ApiError, apiRequest } = await import('../src/core/api/request.js');
const api = await import('../src/core/api.js');

/** A small real backend: answers per path, records every request. */
let server;
let requests = [];
let routes = {};

beforeAll(async () => {
  server = createServer((req, res) => {
    let body = '';
    req.on('data', (chunk) => (body += chunk));
    req.on('end', () => {
      requests.push({ method: req.method, url: req.url, body, contentType: req.headers['content-type'] });
      const route = routes[req.url.split('?')[0]];
      if (route === 'hang') return; // never answers
      const { status = 200, type = 'application/json', text = '{}', reason } = route ?? {};
      res.writeHead(status, reason, { 'Content-Type': type });
      res.end(text);
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  backend.base = `http://127.0.0.1:${server.address().port}/api`;
});

afterAll(() => {
  server.closeAllConnections();
  return new Promise((resolve) => server.close(resolve));
});

beforeEach(() => {
  requests = [];
  routes = {};
});

afterEach(() => vi.useRealTimers());

async function failureOf(promise) {
  try {
    await promise;
  } catch (err) {
    return err;
  }
  throw new Error('expected a failure');
}

describe('apiRequest', () => {
  test('sends JSON content type on every method and parses JSON answers', async () => {
    routes['/api/x'] = { text: '{"ok":true}' };
    expect(await apiRequest('/x', { method: 'DELETE' })).toEqual({ ok: true });
    expect(requests[0]).toMatchObject({ method: 'DELETE', url: '/api/x', contentType: 'application/json' });
  });

  test('a 200 text/plain answer returns the text, not an object', async () => {
    routes['/api/x'] = { type: 'text/plain', text: '{"looks":"like json"}' };
    expect(await apiRequest('/x')).toBe('{"looks":"like json"}');
  });

  test.each([
    [
      'JSON body with detail',
      { status: 404, text: '{"detail":"Solution not found"}' },
      'Solution not found',
      { detail: 'Solution not found' },
    ],
    ['JSON body without detail', { status: 500, text: '{"error":"x"}' }, 'Request failed', { error: 'x' }],
    [
      'body that is not JSON',
      { status: 502, reason: 'Bad Gateway', text: '<html>' },
      'Bad Gateway',
      { detail: 'Bad Gateway' },
    ],
  ])('non-2xx with %s', async (_, route, message, data) => {
    routes['/api/x'] = route;
    const err = await failureOf(apiRequest('/x'));
    expect(err).toBeInstanceOf(ApiError);
    expect(err.name).toBe('ApiError');
    expect([err.message, err.status]).toEqual([message, route.status]);
    expect(err.data).toEqual(data);
  });

  test('an unreadable 2xx JSON body is status 0 without data', async () => {
    routes['/api/x'] = { text: '{broken' };
    const err = await failureOf(apiRequest('/x'));
    expect([err.name, err.status, err.data]).toEqual(['ApiError', 0, null]);
  });

  test('a network failure is status 0 without data', async () => {
    const base = backend.base;
    backend.base = 'http://127.0.0.1:1/api';
    try {
      const err = await failureOf(apiRequest('/x'));
      expect([err.name, err.status, err.data]).toEqual(['ApiError', 0, null]);
    } finally {
      backend.base = base;
    }
  });

  test.each([
    ['an ordinary call', 30000, () => apiRequest('/slow')],
    ['localCheckUpdate', 600000, () => api.dockerDevicesApi.localCheckUpdate('c')],
    ['scanMdns', 10000, () => api.devicesApi.scanMdns({ timeout: 3 })],
    ['downloadAll', 120000, () => api.contentUpdatesApi.downloadAll()],
  ])('%s is aborted at %i ms with status 408', async (_, timeoutMs, call) => {
    routes['/api/slow'] = 'hang';
    routes['/api/docker-devices/local/check-update'] = 'hang';
    routes['/api/devices/scan-mdns'] = 'hang';
    routes['/api/content-updates/download-all'] = 'hang';
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const outcome = call().then(
      () => 'resolved',
      (err) => err,
    );
    while (requests.length === 0) await new Promise((resolve) => setImmediate(resolve));
    await vi.advanceTimersByTimeAsync(timeoutMs - 1);
    const early = await Promise.race([outcome, new Promise((r) => setImmediate(() => r('pending')))]);
    expect(early).toBe('pending');
    await vi.advanceTimersByTimeAsync(1);
    const err = await outcome;
    expect([err.message, err.status, err.data]).toEqual(['Request timeout', 408, null]);
  });
});

describe('endpoint groups', () => {
  test.each([
    [
      'solutions list',
      () => api.solutionsApi.list('zh', true),
      'GET',
      '/api/solutions?lang=zh&include_disabled=true',
      '',
    ],
    ['solutions list defaults', () => api.solutionsApi.list(), 'GET', '/api/solutions?lang=en', ''],
    ['solution create', () => api.solutionsApi.create({ id: 'n' }), 'POST', '/api/solutions/', '{"id":"n"}'],
    ['permanent delete', () => api.solutionsApi.delete('s', true), 'DELETE', '/api/solutions/s?permanent=true', ''],
    [
      'device group section',
      () => api.solutionsApi.getDeviceGroupSection('s', 'g', 'cam a/b', 'zh', 'p 1'),
      'GET',
      '/api/solutions/s/device-group/g/section?selected_device=cam%20a%2Fb&lang=zh&preset_id=p%201',
      '',
    ],
    [
      'file path encoded',
      () => api.solutionsApi.saveTextFile('s', 'deploy/a b.sh', 'x'),
      'PUT',
      '/api/solutions/s/files/deploy%2Fa%20b.sh',
      '{"content":"x"}',
    ],
    [
      'mDNS scan',
      () => api.devicesApi.scanMdns({ timeout: 3, filterKnown: true }),
      'GET',
      '/api/devices/scan-mdns?timeout=3&filter_known=true',
      '',
    ],
    ['mDNS scan bare', () => api.devicesApi.scanMdns({ timeout: 0 }), 'GET', '/api/devices/scan-mdns', ''],
    ['detect with preset', () => api.devicesApi.detect('s', 'a b'), 'GET', '/api/devices/detect/s?preset=a+b', ''],
    ['audio inputs default body', () => api.devicesApi.getAudioInputs(), 'POST', '/api/devices/audio-inputs', '{}'],
    [
      'local remove app',
      () => api.dockerDevicesApi.localRemoveApp('s', 'a b,c', true),
      'POST',
      '/api/docker-devices/local/remove-app?solution_id=s&container_names=a+b%2Cc&remove_images=true&remove_volumes=false',
      '',
    ],
    [
      'remote container action',
      () => api.dockerDevicesApi.containerAction({ host: 'h' }, 'web 1', 'restart'),
      'POST',
      '/api/docker-devices/container-action?container_name=web%201&action=restart',
      '{"host":"h"}',
    ],
    [
      'remote config update',
      () => api.dockerDevicesApi.updateRemoteConfig('s', { a: 1 }, { host: 'h' }),
      'PUT',
      '/api/docker-devices/config/s',
      '{"values":{"a":1},"connection":{"host":"h"}}',
    ],
    [
      'restore start',
      () => api.restoreApi.start('wardlet', { port: '/dev/ttyUSB0' }),
      'POST',
      '/api/restore/start',
      '{"device_type":"wardlet","connection":{"port":"/dev/ttyUSB0"}}',
    ],
    [
      'camera session, camera only',
      () => api.serialCameraApi.createSession('/dev/a'),
      'POST',
      '/api/serial-camera/sessions',
      '{"camera_port":"/dev/a","camera_baudrate":921600}',
    ],
    [
      'face rename',
      () => api.serialCameraApi.renameFace('1', 'Ada L', 'Ada'),
      'PUT',
      '/api/serial-camera/sessions/1/faces/Ada%20L',
      '{"new_name":"Ada"}',
    ],
    [
      'enrollment',
      () => api.serialCameraApi.startEnrollment('1', 'Ada'),
      'POST',
      '/api/serial-camera/sessions/1/enroll/start',
      '{"name":"Ada","duration":5,"min_samples":3}',
    ],
    ['content update', () => api.contentUpdatesApi.download('a/b'), 'POST', '/api/content-updates/download/a%2Fb', ''],
    ['editor switch', () => api.metaApi.setEditor(true), 'POST', '/api/meta/editor', '{"enabled":true}'],
    [
      'plugin settings',
      () => api.pluginsApi.updateSettings('p/1', { k: 'v' }),
      'PUT',
      '/api/plugins/p%2F1/settings',
      '{"k":"v"}',
    ],
    ['key delete by id', () => api.apiKeysApi.deleteById('7'), 'DELETE', '/api/keys/id/7', ''],
    ['ai settings', () => api.aiSettingsApi.update({ model: 'm' }), 'PUT', '/api/ai/settings', '{"model":"m"}'],
  ])('%s', async (_, call, method, url, body) => {
    await call();
    expect(requests).toEqual([expect.objectContaining({ method, url, body })]);
  });

  test('getMeta falls back to the editor being off', async () => {
    routes['/api/meta'] = { status: 500, text: '{"detail":"x"}' };
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(await api.getMeta()).toEqual({ editor_enabled: false });
    expect(console.warn).toHaveBeenCalledWith('getMeta failed, using defaults:', expect.any(ApiError));
  });

  test('the AI bridge reports with its session id and polls an empty list on failure', async () => {
    const id = api.aiBridge.getSessionId();
    expect(id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    api.aiBridge.reportNavigation('solution', undefined);
    await vi.waitFor(() => expect(requests).toHaveLength(1));
    expect(JSON.parse(requests[0].body)).toEqual({ session_id: id, route: 'solution', params: {} });

    routes[`/api/ai/commands/${id}`] = { status: 500 };
    expect(await api.aiBridge.pollCommands()).toEqual([]);
  });

  test('uploads raise ApiError with the fixed message when the body names no detail', async () => {
    routes['/api/plugins/install'] = { status: 400, type: 'text/plain', reason: 'Bad Request', text: 'no' };
    const err = await failureOf(api.pluginsApi.install(new Blob(['zip'])));
    expect([err.name, err.message, err.status, err.data]).toEqual([
      'ApiError',
      'Bad Request',
      400,
      { detail: 'Bad Request' },
    ]);
    routes['/api/solutions/s/assets'] = { status: 422, text: '{}' };
    const upload = await failureOf(api.solutionsApi.uploadAsset('s', new Blob(['png']), 'intro/a.png'));
    expect([upload.message, upload.status]).toEqual(['Upload failed', 422]);
    expect(requests[1].contentType).toMatch(/^multipart\/form-data/);
  });

  test('import parse failures are plain errors with the detail', async () => {
    routes['/api/solutions/import/parse'] = { status: 400, text: '{"detail":"Not a zip"}' };
    const err = await failureOf(api.solutionsApi.importParse(new Blob(['x'])));
    expect([err.name, err.message]).toEqual(['Error', 'Not a zip']);
  });
});

describe('resolveAssetUrl (browser mode)', () => {
  test.each([
    ['', ''],
    ['https://cdn.example.org/a.png', 'https://cdn.example.org/a.png'],
    ['/api/solutions/s/assets/x.png', '/api/solutions/s/assets/x.png'],
    ['intro/gallery/a b.png', '/api/solutions/s/assets/intro/gallery/a b.png'],
  ])('%s → %s', (reference, url) => {
    expect(api.resolveAssetUrl('s', reference)).toBe(url);
  });
});
