// @vitest-environment jsdom
// The deploy page against answers that come late, out of order or after the page was left,
// and what a step shows after it failed, before it is deployed and from an earlier visit.
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';

const sockets = vi.hoisted(() => []);
vi.mock('../src/core/api/event-socket.js', async () => {
  const { fakeEventSocketModule } = await import('./support/fake-event-socket.js');
  return fakeEventSocketModule(sockets);
});

const { teardownDeployPage } = await import('../src/pages/deploy.js');
const { openDeployRoute } = await import('./support/deploy-route.js');
const { router } = await import('../src/core/router.js');
const { Toast } = await import('../src/core/toast.js');
const { page } = await import('../src/pages/deploy/state.js');

const definition = {
  devices: [
    {
      id: 'install',
      name: 'Install',
      type: 'script',
      ui_traits: { auto_deploy: true },
      user_inputs: [
        { id: 'port', name: 'Port', type: 'port', min: 1024, default: '8088', required: true },
        { id: 'ratio', name: 'Ratio', type: 'number', max: 1, default: '0.5' },
      ],
    },
    {
      id: 'remote',
      name: 'Remote',
      type: 'docker_remote',
      ui_traits: { auto_deploy: true, connection: 'ssh' },
    },
    {
      id: 'open',
      name: 'Open',
      required: false,
      ui_traits: { renderer: 'web-dashboard' },
      config: { web_dashboard: { url: 'http://127.0.0.1:{{install.port}}/' } },
    },
  ],
  presets: [
    { id: 'a', name: 'A', section: { title: 'A', description: '<p>a text</p>' } },
    { id: 'b', name: 'B', disabled: true, section: { title: 'B', description: '<p>b text</p>' } },
  ],
};

/** Answers by path prefix: a body, or a function giving the body (or a promise of it). */
let routes;
let requests;
function stubApi(extra = {}) {
  requests = [];
  routes = {
    '/solutions/demo/deployment': definition,
    '/solutions/demo/preset/a/': { section: { title: 'A', description: '<p>a text</p>' } },
    '/solutions/demo/preset/b/': { section: { title: 'B', description: '<p>b text</p>' } },
    '/solutions/demo': { id: 'demo', name: 'Demo' },
    '/devices/detect': [],
    '/deployments/start': { deployment_id: 'dep-1' },
    '/deployments': [],
    ...extra,
  };
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url, init = {}) => {
      const path = String(url).replace(/^.*\/api/, '');
      requests.push({ path, method: init.method ?? 'GET' });
      const route = Object.entries(routes)
        .sort(([a], [b]) => b.length - a.length)
        .find(([prefix]) => path.startsWith(prefix))?.[1];
      const body = await (typeof route === 'function' ? route(path) : (route ?? {}));
      return new Response(JSON.stringify(body), { status: 200, headers: { 'content-type': 'application/json' } });
    }),
  );
}

/** A promise the test resolves when it wants the answer to arrive. */
function deferred() {
  let resolve;
  const promise = new Promise((r) => {
    resolve = r;
  });
  return { promise, resolve };
}

const $ = (selector) => document.querySelector(selector);
const flush = async () => {
  for (let i = 0; i < 6; i += 1) await new Promise((resolve) => setTimeout(resolve, 0));
};
const toasts = () => Toast.show.mock.calls.map(([message, type]) => `${type}:${message}`);

/** What the router does when the user goes to another page. */
function leaveForDeployments() {
  teardownDeployPage();
  router.currentRoute = 'deployments';
  router.currentParams = {};
  document.getElementById('content-area').innerHTML = '<div id="deployments-list">history</div>';
}

beforeEach(() => {
  document.body.innerHTML = '<div id="content-area"></div>';
  localStorage.clear();
  sockets.length = 0;
  vi.spyOn(Toast, 'show').mockImplementation(() => null);
});
afterEach(() => {
  teardownDeployPage();
  vi.unstubAllGlobals();
});

async function load(extra) {
  stubApi(extra);
  await openDeployRoute({ id: 'demo' });
  await flush();
}

describe('answers that arrive after the page was left', () => {
  test('a late load draws nothing over the page now shown', async () => {
    const slow = deferred();
    stubApi({ '/solutions/demo/deployment': () => slow.promise });
    const loading = openDeployRoute({ id: 'demo' });
    await flush();
    leaveForDeployments();
    slow.resolve(definition);
    await loading;
    await flush();
    expect($('#content-area').textContent).toBe('history');
    expect(requests.some((r) => r.path.startsWith('/devices/detect'))).toBe(false);
  });

  test('a start answered after leaving opens no log stream', async () => {
    const slow = deferred();
    await load({ '/deployments/start': () => slow.promise });
    $('#deploy-btn-install').click();
    await flush();
    leaveForDeployments();
    slow.resolve({ deployment_id: 'late' });
    await flush();
    expect(sockets).toHaveLength(0);
  });

  test('detection and a connection test answered after a reload leave the new page alone', async () => {
    const detection = deferred();
    const connectionTest = deferred();
    await load({
      '/devices/detect': () => detection.promise,
      '/devices/test-connection': () => connectionTest.promise,
    });
    $('#ssh-host-remote').value = '10.0.0.2';
    $('#test-ssh-remote').click();
    await flush();
    // The locale changes: the page is torn down and loaded again.
    teardownDeployPage();
    routes['/devices/detect'] = [];
    await openDeployRoute({ id: 'demo' });
    await flush();
    detection.resolve([{ config_id: 'install', status: 'detected' }]);
    connectionTest.resolve({ success: true });
    await flush();
    expect(page.stepStates.get('install').detected).toBe(false);
    expect(page.stepStates.get('remote')).toMatchObject({ detected: false, connection: null });
    expect(toasts()).not.toContain('success:Success');
  });
});

describe('preset switches', () => {
  test('a slow answer for an earlier preset never covers the later one', async () => {
    const first = deferred();
    await load({ '/solutions/demo/preset/b/': () => first.promise });
    $('.deploy-preset-btn[data-preset-id="b"]').click();
    await flush();
    $('.deploy-preset-btn[data-preset-id="a"]').click();
    await flush();
    first.resolve({ section: { title: 'B', description: '<p>b text</p>' } });
    await flush();
    expect($('#deploy-preset-section-content').textContent).toBe('a text');
    expect($('#deploy-preset-section-content').classList.contains('loading')).toBe(false);
  });

  test('the disabled-preset banner follows the preset', async () => {
    await load();
    expect($('#deploy-preset-disabled').hidden).toBe(true);
    $('.deploy-preset-btn[data-preset-id="b"]').click();
    await flush();
    expect($('#deploy-preset-disabled').hidden).toBe(false);
    expect($('#deploy-preset-disabled').textContent).toContain('under development');
    $('.deploy-preset-btn[data-preset-id="a"]').click();
    await flush();
    expect($('#deploy-preset-disabled').hidden).toBe(true);
  });
});

describe('step display', () => {
  test('a completed step marks its section; the detailed-logs switch starts off on every page', async () => {
    await load();
    $('#deploy-btn-install').click();
    await flush();
    $('#detailed-logs-install').click();
    sockets.at(-1).emit('status', { status: 'completed' });
    expect($('#section-install').classList.contains('completed')).toBe(true);
    teardownDeployPage();
    await openDeployRoute({ id: 'demo' });
    await flush();
    expect(page.detailedLogs).toBe(false);
    expect($('#detailed-logs-install').checked).toBe(false);
  });

  test.each([
    ['the status names it', { status: 'failed', message: 'port 80 is taken' }, null],
    ['the last error line names it', { status: 'failed' }, 'Deployment failed: port 80 is taken'],
  ])('a failed run shows its reason in the bar and the toast when %s', async (_, frame, errorLine) => {
    await load();
    $('#deploy-btn-install').click();
    await flush();
    const socket = sockets.at(-1);
    socket.emit('progress', { progress: 30, step_id: 'run_script', message: 'Running install.sh' });
    if (errorLine) socket.emit('log', { level: 'error', message: errorLine });
    socket.emit('status', frame);
    expect($('#progress-install').classList.contains('failed')).toBe(true);
    expect($('#progress-step-install').textContent).toBe('Failed');
    expect($('#progress-message-install').textContent).toBe('port 80 is taken');
    expect(toasts()).toContain('error:Install: Failed: port 80 is taken');
    // A new run clears the failure.
    $('#deploy-btn-install').click();
    await flush();
    expect($('#progress-install').classList.contains('failed')).toBe(false);
    expect($('#progress-step-install').textContent).toBe('Deployment Progress');
  });
});

describe('typed inputs', () => {
  test.each([
    ['80', 'Port must be between 1024 and 65535'],
    ['8o8o', 'Port must be a whole number'],
    ['8080.5', 'Port must be a whole number'],
    ['', 'Port is required'],
  ])('port %j is refused in the page with %j', async (value, message) => {
    await load();
    const field = $('#input-install-port');
    field.value = value;
    $('#deploy-btn-install').click();
    await flush();
    expect(field.getAttribute('aria-invalid')).toBe('true');
    expect($(`#${field.getAttribute('aria-describedby')}`).textContent).toBe(message);
    expect(toasts()).toContain(`error:${message}`);
    expect(document.activeElement).toBe(field);
    expect(requests.some((r) => r.path === '/deployments/start')).toBe(false);
    expect(page.stepStates.get('install').deploymentStatus).toBeNull();
    // Fixing the value clears the mark at once.
    field.value = '8090';
    field.dispatchEvent(new Event('input', { bubbles: true }));
    expect(field.hasAttribute('aria-invalid')).toBe(false);
    expect($('#input-install-port-error')).toBeNull();
  });

  test('a number above its maximum is refused; valid values start the deployment', async () => {
    await load();
    $('#input-install-ratio').value = '1.5';
    $('#deploy-btn-install').click();
    await flush();
    expect($('#input-install-ratio-error').textContent).toBe('Ratio must be at most 1');
    $('#input-install-ratio').value = '1e0';
    $('#deploy-btn-install').click();
    await flush();
    expect(requests.some((r) => r.path === '/deployments/start')).toBe(true);
  });
});

describe('a step deployed on an earlier visit', () => {
  const history = [
    {
      id: 'old-2',
      solution_id: 'demo',
      status: 'completed',
      finished_at: '2026-01-02T03:04:05Z',
      steps: [
        {
          id: 'install',
          status: 'completed',
          inputs: { port: '8090' },
          outputs: { dashboard_url: 'http://127.0.0.1:8090/' },
        },
      ],
    },
    {
      id: 'old-1',
      solution_id: 'demo',
      status: 'completed',
      steps: [{ id: 'install', status: 'completed', inputs: { port: '7000' } }],
    },
    { id: 'other', solution_id: 'else', status: 'completed', steps: [{ id: 'open', status: 'completed' }] },
  ];

  test('shows what it produced and fills later steps from it', async () => {
    await load({ '/deployments': history });
    const note = $('#previous-run-install');
    expect(note.hidden).toBe(false);
    expect(note.querySelector('a[data-external-url]').dataset.externalUrl).toBe('http://127.0.0.1:8090/');
    // The step's own form starts from its defaults; later steps and tools use the run.
    expect($('#input-install-port').value).toBe('8088');
    expect($('#web-dashboard-url-open').value).toBe('http://127.0.0.1:8090/');
    expect($('#previous-run-open')).toBeNull();
    // The step shows as never run in this visit; running it again hides the note.
    expect($('#status-install').textContent).toBe('Pending');
    $('#deploy-btn-install').click();
    await flush();
    expect($('#previous-run-install').hidden).toBe(true);
  });

  test('a page without a history loads as before', async () => {
    await load({ '/deployments': () => Promise.reject(new TypeError('offline')) });
    expect($('#section-install')).not.toBeNull();
    expect($('#previous-run-install')).toBeNull();
  });
});
