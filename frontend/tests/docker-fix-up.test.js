// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';

const sockets = vi.hoisted(() => []);
vi.mock('../src/core/api/event-socket.js', async () => {
  const { fakeEventSocketModule } = await import('./support/fake-event-socket.js');
  return fakeEventSocketModule(sockets);
});

const { teardownDeployPage } = await import('../src/pages/deploy.js');
const { openDeployRoute } = await import('./support/deploy-route.js');
const { buildFixEntry, fixFlag } = await import('../src/pages/deploy/docker-fix-up.js');
const { Toast } = await import('../src/core/toast.js');
const { page } = await import('../src/pages/deploy/state.js');

const definition = {
  devices: [
    {
      id: 'stack',
      name: 'Stack',
      type: 'docker_remote',
      ui_traits: { auto_deploy: true, connection: 'ssh' },
      user_inputs: [
        { id: 'web_port', name: 'Port', default: '8080' },
        { id: 'gpu', name: 'GPU', type: 'checkbox' },
      ],
    },
  ],
};

let starts;
let startAnswer;
beforeEach(async () => {
  document.body.innerHTML = '<div id="content-area"></div>';
  sockets.length = 0;
  starts = [];
  startAnswer = () => ({ status: 200, body: { deployment_id: `dep-${starts.length}` } });
  vi.spyOn(Toast, 'show').mockImplementation(() => null);
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url, init = {}) => {
      const path = String(url).replace(/^.*\/api/, '');
      let answer = { status: 200, body: {} };
      if (path.startsWith('/solutions/demo/deployment')) answer.body = definition;
      else if (path.startsWith('/solutions/demo')) answer.body = { id: 'demo', name: 'Demo' };
      else if (path.startsWith('/devices/detect')) answer.body = [];
      else if (path.startsWith('/deployments/start')) {
        starts.push(JSON.parse(init.body));
        answer = startAnswer();
      }
      return new Response(JSON.stringify(answer.body), {
        status: answer.status,
        headers: { 'content-type': 'application/json' },
      });
    }),
  );
  await openDeployRoute({ id: 'demo' });
  await flush();
});

afterEach(() => {
  teardownDeployPage();
  vi.unstubAllGlobals();
});

const $ = (selector) => document.querySelector(selector);
const flush = () => new Promise((resolve) => setTimeout(resolve, 0));
const logs = () =>
  page.stepStates.get('stack').logViewer.history.entries.map((entry) => `${entry.level}:${entry.message}`);
const toasts = () => Toast.show.mock.calls.map(([message, type]) => `${type}:${message}`);

/** Deploys the step and lets the backend report a Docker problem. */
async function failWithNotice(fixAction) {
  $('#ssh-host-stack').value = ' 10.0.0.9 ';
  $('#ssh-pass-stack').value = 'pw';
  $('#deploy-btn-stack').click();
  await flush();
  await flush();
  const socket = sockets.at(-1);
  socket.emit('docker_not_installed', {
    message: 'Docker is missing on 10.0.0.9',
    can_auto_fix: true,
    fix_action: fixAction,
  });
  socket.emit('status', { status: 'failed' });
}

describe('fix-up dialog', () => {
  test.each([
    ['install_docker', 'Docker Not Installed', 'Install Docker'],
    ['fix_docker_permission', 'Docker Not Installed', 'Fix Permission'],
    ['start_docker', 'Docker Not Installed', 'Start Docker'],
    ['replace_containers', 'Existing Containers Found', 'Stop & Replace'],
    ['update_docker', 'Docker Not Installed', 'Fix Issue'],
  ])('%s: title "%s", confirm "%s"', async (fixAction, title, confirm) => {
    await failWithNotice(fixAction);
    const dialog = $('#docker-install-dialog');
    expect(dialog.querySelector('.docker-fix-up-title').textContent.trim()).toBe(title);
    expect($('#dialog-confirm').textContent).toBe(confirm);
    expect($('#dialog-cancel').textContent).toBe('Cancel');
    expect(dialog.querySelector('.docker-fix-up-message').textContent).toBe('Docker is missing on 10.0.0.9');
    expect(toasts()).not.toContain('error:Stack: Failed');
  });

  test.each([
    ['the Cancel button', () => $('#dialog-cancel').click()],
    ['a click on the overlay', () => $('#docker-install-dialog').click()],
  ])('closing with %s leaves the step failed, logs the line and sends nothing', async (_, close) => {
    await failWithNotice('install_docker');
    close();
    await flush();
    expect($('#docker-install-dialog')).toBeNull();
    expect(starts).toHaveLength(1);
    expect(page.stepStates.get('stack').deploymentStatus).toBe('failed');
    expect(logs()).toContain('warning:Docker installation cancelled by user');
  });
});

describe('re-run with a fix', () => {
  test('an unknown fix action re-runs with auto_install_docker in the step entry', async () => {
    await failWithNotice('update_docker');
    $('#input-stack-gpu').checked = true;
    $('#dialog-confirm').click();
    expect(page.stepStates.get('stack').deploymentStatus).toBe('running');
    await flush();
    await flush();
    expect(starts).toHaveLength(2);
    expect(starts[1]).toEqual({
      solution_id: 'demo',
      preset_id: null,
      selected_devices: ['stack'],
      device_connections: {
        stack: {
          host: '10.0.0.9',
          port: 22,
          username: '',
          password: 'pw',
          auto_install_docker: true,
          web_port: '8080',
          gpu: true,
        },
      },
      options: {},
    });
    // The earlier lines stay; the fix's lines follow them.
    expect(logs()).toContain('info:Installing Docker on remote device...');
    expect(logs().at(-1)).toBe('info:Deployment ID: dep-2');
    expect(logs().some((line) => line.includes('Starting deployment'))).toBe(true);
    expect(sockets.at(-1).id).toBe('dep-2');
    expect(page.stepStates.get('stack').connection.auto_install_docker).toBe(true);
  });

  test('replace_containers sends auto_replace_containers and logs the redeploy line', async () => {
    await failWithNotice('replace_containers');
    $('#dialog-confirm').click();
    await flush();
    await flush();
    expect(starts[1].device_connections.stack.auto_replace_containers).toBe(true);
    expect(starts[1].device_connections.stack.auto_install_docker).toBeUndefined();
    expect(logs()).toContain('info:Stopping existing containers and redeploying...');
  });

  test('a refused re-run marks the step failed with its log line and toast', async () => {
    await failWithNotice('install_docker');
    startAnswer = () => ({ status: 422, body: { detail: 'host unreachable' } });
    $('#dialog-confirm').click();
    await flush();
    await flush();
    expect($('#status-stack').textContent).toBe('Failed');
    expect(logs().at(-1)).toBe('error:host unreachable');
    expect(toasts()).toContain('error:Error: host unreachable');
  });
});

describe('the re-run entry rule', () => {
  const ssh = () => ({ host: 'h', port: 22, username: 'u', password: 'p' });
  const read = (inputs = {}) => ({ ssh, input: (id) => inputs[id] });
  const flag = fixFlag('install_docker');

  test.each([
    [
      'a remote-named target without a type takes the SSH fields and "remote"',
      { type: 'docker_deploy', targets: { edge_remote: {} } },
      { id: 'edge_remote', target: {} },
      { ...ssh(), ...flag, target: 'edge_remote', target_type: 'remote' },
    ],
    [
      'a remote-named target keeps its declared type',
      { type: 'docker_deploy' },
      { id: 'edge_remote', target: { target_type: 'docker_remote' } },
      { ...ssh(), ...flag, target: 'edge_remote', target_type: 'docker_remote' },
    ],
    [
      'a local target sends the flag, the target and "local"',
      { type: 'docker_deploy' },
      { id: 'local', target: { target_type: 'local' } },
      { ...flag, target: 'local', target_type: 'local' },
    ],
    [
      'docker_remote without SSH traits still sends the SSH fields',
      { type: 'docker_remote' },
      null,
      { ...ssh(), ...flag },
    ],
    ['a step without targets or SSH sends the flag only', { type: 'docker_local' }, null, { ...flag }],
  ])('%s', (_, step, resolved, expected) => {
    expect(buildFixEntry(step, resolved, flag, read())).toEqual(expected);
  });

  test('inputs of the resolved target are added unless held already; scripts add none', () => {
    const resolved = { id: 'local', target: { user_inputs: [{ id: 'port' }, { id: 'target' }, { id: 'absent' }] } };
    const values = { port: '9000', target: 'nope', gpu: false };
    const step = { type: 'docker_local', user_inputs: [{ id: 'gpu' }] };
    expect(buildFixEntry(step, resolved, flag, read(values))).toEqual({
      ...flag,
      target: 'local',
      target_type: 'local',
      port: '9000',
    });
    expect(buildFixEntry({ ...step, targets: undefined }, null, flag, read(values))).toEqual({ ...flag, gpu: false });
    expect(buildFixEntry({ ...step, type: 'script' }, null, flag, read(values))).toEqual({ ...flag });
  });
});
