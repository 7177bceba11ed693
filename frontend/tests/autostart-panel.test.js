// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';

const sockets = vi.hoisted(() => []);
vi.mock('../src/core/api/event-socket.js', async () => {
  const { fakeEventSocketModule } = await import('./support/fake-event-socket.js');
  return fakeEventSocketModule(sockets);
});

const { teardownDeployPage } = await import('../src/pages/deploy.js');
const { openDeployRoute } = await import('./support/deploy-route.js');
const { kioskRequestBody, mountAutostartPanel } = await import('../src/pages/deploy/autostart-panel.js');
const { Toast } = await import('../src/core/toast.js');
const { page } = await import('../src/pages/deploy/state.js');

const $ = (selector) => document.querySelector(selector);
const flush = () => new Promise((resolve) => setTimeout(resolve, 0));
const jsonResponse = (body, status = 200) =>
  new Response(JSON.stringify(body), { status, headers: { 'content-type': 'application/json' } });

let requests;
let answers;
function stubFetch(extra = {}) {
  requests = [];
  answers = extra;
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url, init = {}) => {
      const [path, query] = String(url)
        .replace(/^.*\/api/, '')
        .split('?');
      requests.push({ path, query: new URLSearchParams(query ?? ''), method: init.method ?? 'GET', body: init.body });
      const handler = Object.entries(answers).find(([prefix]) => path.startsWith(prefix))?.[1];
      return handler ? handler() : jsonResponse({});
    }),
  );
}

const panelRequests = () => requests.filter((r) => r.path.startsWith('/device-management/'));
const status = () => $('#autostart-status').textContent;
const options = () => [...$('#autostart-user').options].map((o) => `${o.value}|${o.textContent}|${o.selected}`);

beforeEach(() => {
  vi.spyOn(Toast, 'show').mockImplementation(() => null);
  stubFetch();
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('the panel on a remote deployment', () => {
  const definition = {
    devices: [
      {
        id: 'app',
        name: 'App',
        type: 'docker_remote',
        ui_traits: { auto_deploy: true, connection: 'ssh' },
      },
    ],
    post_deployment: {
      success_message: '<p>Done</p>',
      autostart: { enabled: true, mode: 'kiosk', url: 'http://localhost:8080' },
    },
  };

  beforeEach(async () => {
    document.body.innerHTML = '<div id="content-area"></div>';
    sockets.length = 0;
    stubFetch({
      '/solutions/demo/deployment': () => jsonResponse(definition),
      '/solutions/demo': () => jsonResponse({ id: 'demo', name: 'Demo' }),
      '/devices/detect': () => jsonResponse([]),
      '/deployments/start': () => jsonResponse({ deployment_id: 'dep-7' }),
      '/device-management/probe-desktop-users': () =>
        jsonResponse({
          users: [
            { username: 'pi', is_default: true },
            { username: 'kiosk', is_default: false },
          ],
        }),
      '/device-management/dep-7/kiosk': () => jsonResponse({ success: true, message: '' }),
    });
    await openDeployRoute({ id: 'demo' });
    await flush();
    $('#ssh-host-app').value = '10.0.0.5';
    $('#ssh-user-app').value = 'pi';
    $('#ssh-pass-app').value = 'raspberry';
    $('#deploy-btn-app').click();
    await flush();
    await flush();
    sockets.at(-1).emit('status', { status: 'completed' });
  });

  afterEach(() => teardownDeployPage());

  test('appears with the settings as defaults once the step completes', () => {
    expect($('.autostart-panel').dataset.defaultUrl).toBe('http://localhost:8080');
    expect($('#autostart-enabled').checked).toBe(true);
    expect($('#autostart-mode').value).toBe('kiosk');
    expect($('#autostart-url').value).toBe('http://localhost:8080');
    expect(options()).toEqual(['|(SSH login user)|true']);
  });

  test('detecting users lists pi (default) selected and kiosk, and the SSH-user option goes', async () => {
    $('#autostart-probe-users').click();
    expect(status()).toBe('Probing…');
    await flush();
    await flush();
    const [probe] = panelRequests();
    expect(probe.method).toBe('POST');
    expect(probe.query.toString()).toBe('');
    expect(JSON.parse(probe.body)).toEqual({ host: '10.0.0.5', username: 'pi', password: 'raspberry' });
    expect(options()).toEqual(['pi|pi (default)|true', 'kiosk|kiosk|false']);
    expect(status()).toBe('Found 2 user(s).');
  });

  test('apply sends the chosen values for the completed deployment; an empty URL is null', async () => {
    $('#autostart-url').value = '  ';
    $('#autostart-apply').click();
    expect(status()).toBe('Applying…');
    await flush();
    await flush();
    const [apply] = panelRequests();
    expect(apply.path).toBe('/device-management/dep-7/kiosk');
    expect(JSON.parse(apply.body)).toEqual({
      enabled: true,
      kiosk_user: 'pi',
      app_url: null,
      password: 'raspberry',
      mode: 'kiosk',
    });
    expect(status()).toBe('Applied. Reboot to take effect.');
    expect(Toast.show).not.toHaveBeenCalledWith(expect.anything(), 'error');
  });
});

describe('the panel on its own', () => {
  function mount(definition, settings = {}) {
    page.solution = { id: 'demo', deployment: definition };
    document.body.innerHTML = '<div id="box"></div>';
    mountAutostartPanel($('#box'), settings);
  }

  test('mode defaults to fullscreen and a configured user is preselected', () => {
    mount({}, { user: 'kiosk' });
    expect($('#autostart-mode').value).toBe('fullscreen');
    expect($('#autostart-user').value).toBe('kiosk');
    expect($('#autostart-url').getAttribute('placeholder')).toBe('leave empty to use deployed app URL');
  });

  test.each([
    [
      'without host or user, detecting explains why',
      {},
      '#autostart-probe-users',
      'Cannot probe — host/SSH user not available yet.',
    ],
    [
      'without a deployment id, applying asks to finish first',
      { metadata: { host: 'h' } },
      '#autostart-apply',
      'No deployment id — finish deployment first.',
    ],
  ])('%s and calls nothing', async (_, definition, button, text) => {
    mount(definition);
    $(button).click();
    await flush();
    expect(status()).toBe(text);
    expect(panelRequests()).toEqual([]);
  });

  test('with the switch off nothing is applied', async () => {
    mount({ deployment_id: 'd1' });
    $('#autostart-enabled').checked = false;
    $('#autostart-apply').click();
    await flush();
    expect(status()).toBe('Auto-start disabled. Nothing to apply.');
    expect(panelRequests()).toEqual([]);
  });

  test('top-level fields serve when there is no metadata; the port goes along when not 22', async () => {
    mount({ host: 'dev.local', username: 'admin', metadata: { port: 2222 } });
    answers['/device-management/probe-desktop-users'] = () => jsonResponse({ users: [] });
    $('#autostart-probe-users').click();
    await flush();
    await flush();
    expect(JSON.parse(panelRequests()[0].body)).toEqual({ host: 'dev.local', username: 'admin', port: 2222 });
    expect(status()).toBe('Found 0 user(s).');
  });

  test.each([
    ['the answer message', () => jsonResponse({ success: true, message: 'Set up for pi' }), 'Set up for pi'],
    ['"Failed." for an unsuccessful answer without one', () => jsonResponse({ success: false }), 'Failed.'],
    [
      'the backend detail of a refused call',
      () => jsonResponse({ detail: 'Authentication failed' }, 400),
      'Apply failed: Authentication failed',
    ],
    ['the text of a non-JSON failure', () => new Response('Bad gateway', { status: 502 }), 'Apply failed: Bad gateway'],
  ])('apply shows %s', async (_, answer, text) => {
    mount({ metadata: { deployment_id: 'd1', username: 'pi' } });
    answers['/device-management/d1/kiosk'] = answer;
    $('#autostart-apply').click();
    await flush();
    await flush();
    expect(status()).toBe(text);
    expect(Toast.show).not.toHaveBeenCalled();
  });

  test('a failed probe is shown in the status line', async () => {
    mount({ metadata: { host: 'h', username: 'u' } });
    answers['/device-management/probe-desktop-users'] = () => jsonResponse({ detail: 'Authentication failed' }, 400);
    $('#autostart-probe-users').click();
    await flush();
    await flush();
    expect(status()).toBe('Probe failed: Authentication failed');
    expect(options()).toEqual(['|(SSH login user)|true']);
  });
});

test.each([
  [
    { selectedUser: 'kiosk', sshUser: 'pi', url: 'http://x', password: 'p', mode: 'kiosk' },
    { kiosk_user: 'kiosk', app_url: 'http://x', password: 'p', mode: 'kiosk' },
  ],
  [
    { selectedUser: '', sshUser: 'pi', url: '', password: '', mode: '' },
    { kiosk_user: 'pi', app_url: null, password: null, mode: 'fullscreen' },
  ],
  [
    { selectedUser: '', sshUser: '', url: '', password: '', mode: 'fullscreen' },
    { kiosk_user: '', app_url: null, password: null, mode: 'fullscreen' },
  ],
])('apply body %#', (values, expected) => {
  expect(kioskRequestBody(values)).toEqual({ enabled: true, ...expected });
});
