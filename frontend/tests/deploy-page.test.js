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
const { page } = await import('../src/pages/deploy/state.js');

const solution = { id: 'demo', name: 'Demo', summary: 'A demo' };
const definition = {
  devices: [
    {
      id: 'local_app',
      name: 'Local app',
      type: 'script',
      ui_traits: { auto_deploy: true },
      user_inputs: [
        { id: 'topic', name: 'Topic', default: 'cam' },
        { id: 'verbose', type: 'checkbox', default: 'true' },
      ],
    },
    {
      id: 'remote_app',
      name: 'Remote app',
      type: 'docker_remote',
      ui_traits: { auto_deploy: true, connection: 'ssh' },
      user_inputs: [{ id: 'url', default_template: 'http://{{host}}:1880' }],
    },
    { id: 'check', name: 'Check it', section: { title: 'Check' } },
    {
      id: 'verify',
      name: 'Verify',
      modes: { a: { name: 'A', default: true }, b: { name: 'B', ui_traits: { renderer: 'weird' } } },
    },
    {
      id: 'pick',
      name: 'Pick',
      type: 'docker_deploy',
      ui_traits: { auto_deploy: true, has_targets: true },
      targets: { local: { name: 'L' }, r1: { name: 'R1' }, r2: { name: 'R2', default: true } },
      show_when: { preset: 'full' },
    },
  ],
  presets: [
    { id: 'basic', name: 'Basic', section: { title: 'Basic', description: '<p>basic</p>' } },
    { id: 'full', name: 'Full', badge: 'New' },
  ],
  post_deployment: { success_message: '<p>All done</p>', next_steps: [{ title: 'Open', url: 'http://x' }] },
};

let requests;
function stubApi(overrides = {}) {
  requests = [];
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url, init = {}) => {
      const path = String(url).replace(/^.*\/api/, '');
      requests.push({ path, method: init.method ?? 'GET', body: init.body ? JSON.parse(init.body) : undefined });
      const handler = Object.entries(overrides).find(([prefix]) => path.startsWith(prefix))?.[1];
      if (handler) return handler(path, init);
      let body = {};
      if (path.startsWith('/solutions/demo/deployment')) body = definition;
      else if (path.startsWith('/solutions/demo/preset/'))
        body = { section: { title: 'Full', description: '<p>full</p>' } };
      else if (path.startsWith('/solutions/demo')) body = solution;
      else if (path.startsWith('/devices/detect')) body = [];
      else if (path.startsWith('/deployments/start')) body = { deployment_id: 'dep-1' };
      return new Response(JSON.stringify(body), { status: 200, headers: { 'content-type': 'application/json' } });
    }),
  );
}

const $ = (selector) => document.querySelector(selector);
const flush = () => new Promise((resolve) => setTimeout(resolve, 0));
/** Waits for the next animation frame, when the log viewers draw. */
const nextFrame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));

beforeEach(async () => {
  document.body.innerHTML = '<div id="content-area"></div>';
  localStorage.clear();
  sockets.length = 0;
  vi.spyOn(Toast, 'show').mockImplementation(() => null);
  stubApi();
  await openDeployRoute({ id: 'demo', preset: 'basic' });
  await flush();
});

afterEach(() => {
  teardownDeployPage();
  vi.unstubAllGlobals();
});

const toasts = () => Toast.show.mock.calls.map(([message, type]) => `${type}:${message}`);

describe('loading and layout', () => {
  test('draws the preset, numbered sections and layouts by step kind', () => {
    expect($('.deploy-title').textContent).toBe('Deploy: Demo');
    expect($('.deploy-preset-btn.selected').dataset.presetId).toBe('basic');
    expect($('#deploy-preset-section-content').innerHTML).toContain('basic');
    expect([...document.querySelectorAll('.deploy-section')].map((s) => s.dataset.deviceId)).toEqual([
      'local_app',
      'remote_app',
      'check',
      'verify',
    ]);
    expect($('#step-remote_app').textContent).toBe('2');
    expect($('#content-local_app').classList.contains('expanded')).toBe(true);
    expect($('#content-check').classList.contains('expanded')).toBe(false);
    expect($('#deploy-btn-check').textContent).toContain('Mark as Done');
    expect($('#deploy-btn-local_app').textContent).toContain('Deploy Now');
    expect($('#device-form-remote_app #ssh-user-remote_app').value).toBe('');
    expect($('#mode-content-verify').textContent).toContain('Unknown mode type: none');
    expect($('#status-local_app').textContent).toBe('Pending');
    expect($('#post-deployment-container').textContent).toBe('');
  });

  test('switching to another mode mounts it; an unknown renderer is named', () => {
    $('.deploy-mode-option[data-mode-id="b"]').click();
    expect($('#mode-content-verify').textContent).toContain('Unknown mode type: weird');
    expect(page.stepStates.get('verify').selectedMode).toBe('b');
  });

  test('a preset switch shows new steps and keeps a completed step completed', async () => {
    $('#deploy-btn-check').click();
    expect($('#status-check').textContent).toBe('Completed');
    $('.deploy-preset-btn[data-preset-id="full"]').click();
    await flush();
    await flush();
    expect($('#section-pick')).not.toBeNull();
    expect($('#deploy-preset-section-content').innerHTML).toContain('full');
    // The target with default true is in force; remote is chosen with a select of both remotes.
    expect($('#remote-device-select-pick').value).toBe('r2');
    $('.deploy-preset-btn[data-preset-id="basic"]').click();
    await flush();
    expect($('#status-check').textContent).toBe('Completed');
    expect($('#step-check').classList.contains('completed')).toBe(true);
  });
});

describe('targets', () => {
  test('choosing local and back to remote remembers the remote choice', async () => {
    $('.deploy-preset-btn[data-preset-id="full"]').click();
    await flush();
    const select = $('#remote-device-select-pick');
    select.value = 'r1';
    select.dispatchEvent(new Event('change', { bubbles: true }));
    expect(page.stepStates.get('pick').selectedTarget).toBe('r1');
    $('.deploy-mode-option[data-target-type="local"]').click();
    expect(page.stepStates.get('pick').selectedTarget).toBe('local');
    expect($('#remote-device-select-pick')).toBeNull();
    $('.deploy-mode-option[data-target-type="remote"]').click();
    // The remote select changed the target without touching the per-kind memory.
    expect(page.stepStates.get('pick').selectedTarget).toBe('r2');
  });
});

describe('running a step', () => {
  test('an SSH step with an empty host stays idle, focuses the host field and sends nothing', async () => {
    $('#ssh-host-remote_app').value = '';
    $('#deploy-btn-remote_app').click();
    await flush();
    expect(toasts()).toContain('error:Please enter the device IP address');
    expect(document.activeElement.id).toBe('ssh-host-remote_app');
    expect(requests.some((r) => r.path === '/deployments/start')).toBe(false);
    expect(page.stepStates.get('remote_app').deploymentStatus).toBe('idle');
    $('#ssh-host-remote_app').value = '10.0.0.7';
    $('#deploy-btn-remote_app').click();
    await flush();
    expect(toasts()).toContain('error:Please enter the SSH password');
    expect(document.activeElement.id).toBe('ssh-pass-remote_app');
  });

  test('a script step sends its inputs, streams progress and logs, completes and advances', async () => {
    $('#deploy-btn-local_app').click();
    await flush();
    await flush();
    const start = requests.find((r) => r.path === '/deployments/start');
    expect(start.body).toEqual({
      solution_id: 'demo',
      preset_id: 'basic',
      selected_devices: ['local_app'],
      device_connections: { local_app: { target_type: 'local' } },
      options: { user_inputs: { topic: 'cam', verbose: 'true' } },
    });
    const socket = sockets.at(-1);
    expect(socket.id).toBe('dep-1');
    socket.emit('progress', { progress: 40, step_id: 'pull_images', message: 'pulling' });
    expect($('#progress-value-local_app').textContent).toBe('40%');
    expect($('#progress-step-local_app').textContent).toBe('Pull images');
    socket.emit('progress', { step: 'x' });
    expect($('#progress-value-local_app').textContent).toBe('40%');
    socket.emit('log', { message: 'Copying file y' });
    socket.emit('log', { message: 'Pulling image x' });
    // Only the pulling line passes the compact filter; the detailed view shows all four.
    await nextFrame();
    expect($('#logs-count-local_app').textContent).toBe('1');
    expect($('#logs-viewer-local_app').textContent).not.toContain('Copying file y');
    $('#detailed-logs-local_app').click();
    await nextFrame();
    expect($('#logs-count-local_app').textContent).toBe('4');
    expect($('#logs-viewer-local_app').textContent).toContain('Copying file y');
    socket.emit('status', { status: 'completed' });
    expect($('#status-local_app').textContent).toBe('Completed');
    expect(socket.disconnected).toBe(true);
    socket.emit('status', { status: 'completed' });
    expect(toasts().filter((t) => t === 'success:Local app: Completed')).toHaveLength(1);
    expect($('#content-remote_app').classList.contains('expanded')).toBe(true);
  });

  test('carried host fills a host template in the next step', async () => {
    page.stepStates.get('local_app').userInputValues = { host: '10.1.1.1' };
    page.stepStates.get('remote_app').sectionExpanded = false;
    $('#deploy-btn-check').click(); // a completed manual step does not advance past itself
    const { advance } = await import('../src/pages/deploy/advance.js');
    advance('local_app');
    expect($('#input-remote_app-url').value).toBe('http://10.1.1.1:1880');
  });

  test('a dropped stream notes the outage once and fails after the last retry', async () => {
    $('#deploy-btn-local_app').click();
    await flush();
    await flush();
    const socket = sockets.at(-1);
    socket.emit('close', { willReconnect: true, reconnectAttempt: 1 });
    socket.emit('close', { willReconnect: true, reconnectAttempt: 2 });
    const viewer = () => page.stepStates.get('local_app').logViewer.history.entries.map((e) => e.message);
    expect(viewer().filter((m) => m.startsWith('Log stream disconnected'))).toEqual([
      'Log stream disconnected, reconnecting (attempt 1)...',
    ]);
    socket.emit('open', {});
    expect(viewer()).toContain('Log stream reconnected');
    socket.emit('log', { level: 'warning', message: 'before the drop' });
    socket.emit('close', { willReconnect: true, reconnectAttempt: 1 });
    socket.emit('open', {});
    // The backend replays the whole history on a new connection: only new lines are added.
    socket.emit('log', { level: 'warning', message: 'before the drop' });
    socket.emit('log', { level: 'warning', message: 'after the drop' });
    expect(viewer().filter((m) => m === 'before the drop')).toHaveLength(1);
    expect(viewer()).toContain('after the drop');
    socket.emit('close', { willReconnect: false, reason: 'gone' });
    expect($('#status-local_app').textContent).toBe('Failed');
    expect(viewer()).toContain('Failed: gone');
    expect($('#deploy-btn-local_app').textContent).toContain('Retry');
  });

  test('a docker_not_installed frame followed by failed shows no Failed toast', async () => {
    $('#deploy-btn-local_app').click();
    await flush();
    await flush();
    const socket = sockets.at(-1);
    socket.emit('docker_not_installed', { message: 'Docker missing', can_auto_fix: false });
    socket.emit('status', { status: 'failed' });
    expect(toasts()).toContain('error:Docker missing');
    expect(toasts()).not.toContain('error:Local app: Failed');
  });

  test('a rejected start marks the step failed with the backend message', async () => {
    stubApi({
      '/deployments/start': () =>
        new Response(JSON.stringify({ detail: 'busy' }), {
          status: 409,
          headers: { 'content-type': 'application/json' },
        }),
    });
    $('#deploy-btn-local_app').click();
    await flush();
    await flush();
    expect($('#status-local_app').textContent).toBe('Failed');
    expect(toasts()).toContain('error:Error: busy');
  });

  test('completing every required step shows the post-deployment block', () => {
    for (const id of ['local_app', 'remote_app', 'check', 'verify'])
      page.stepStates.get(id).deploymentStatus = 'completed';
    $('#deploy-btn-check').click();
    expect($('#post-deployment-container').textContent).toContain('Deployment Complete');
    expect($('.post-deployment-action-btn').getAttribute('href')).toBe('http://x');
  });

  test('teardown closes the open log streams', async () => {
    $('#deploy-btn-local_app').click();
    await flush();
    await flush();
    teardownDeployPage();
    expect(sockets.at(-1).disconnected).toBe(true);
  });
});
