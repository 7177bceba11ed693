// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';

vi.mock('../src/core/api/event-socket.js', () => ({
  EventSocket: class {
    on() {}
    connect() {}
    disconnect() {}
  },
}));

const { teardownDeployPage } = await import('../src/pages/deploy.js');
const { openDeployRoute } = await import('./support/deploy-route.js');
const { Toast } = await import('../src/core/toast.js');
const { page } = await import('../src/pages/deploy/state.js');
const { SSH_MEMORY_KEY } = await import('../src/pages/deploy/rules/ssh-memory.js');

let requests;
let routes;
function stubApi(definition) {
  requests = [];
  routes = {
    '/solutions/s/deployment': definition,
    '/solutions/s/device-group/': { section: { description: '<p>group text</p>' } },
    '/solutions/s': { id: 's', name: 'S' },
    '/devices/detect': [{ config_id: 'flash', status: 'detected', details: {} }],
    '/devices/ports': [
      { device: '/dev/ttyUSB0', description: 'USB SERIAL-A', vid: '0x1a86', pid: '0x55d2' },
      { device: '/dev/ttyUSB1', description: 'USB SERIAL-B', vid: '0x1a86', pid: '0x55d2' },
    ],
    '/devices/serial-ports': { ports: [] },
    '/devices/test-connection': { success: true },
    '/deployments/start': { deployment_id: 'd1' },
  };
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url, init = {}) => {
      const path = String(url).replace(/^.*\/api/, '');
      requests.push({ path, body: init.body ? JSON.parse(init.body) : undefined });
      const body = Object.entries(routes).find(([prefix]) => path.startsWith(prefix))?.[1] ?? {};
      return new Response(JSON.stringify(body), { status: 200, headers: { 'content-type': 'application/json' } });
    }),
  );
}

const $ = (selector) => document.querySelector(selector);
const flush = async () => {
  for (let i = 0; i < 5; i += 1) await new Promise((resolve) => setTimeout(resolve, 0));
};
const type = (element, value) => {
  element.value = value;
  element.dispatchEvent(new Event('input', { bubbles: true }));
};

async function load(definition, params = { id: 's' }) {
  stubApi(definition);
  await openDeployRoute(params);
  await flush();
}

beforeEach(() => {
  document.body.innerHTML = '<div id="content-area"></div>';
  localStorage.clear();
  vi.spyOn(Toast, 'show').mockImplementation(() => null);
});
afterEach(() => {
  teardownDeployPage();
  vi.unstubAllGlobals();
});

const sshStep = {
  id: 'edge',
  name: 'Edge',
  type: 'docker_remote',
  ui_traits: { auto_deploy: true, connection: 'ssh' },
  ssh: { default_host: 'edge.local', default_user: 'pi' },
  user_inputs: [
    { id: 'password', required: false },
    { id: 'url', default_template: 'http://{{host}}:1880' },
    { id: 'tls', type: 'checkbox', default: false },
    { id: 'cert', required: true, show_when: { field: 'tls', value: 'true' } },
  ],
};

describe('SSH form', () => {
  test('memory and defaults fill the form; typing a host updates memory and host templates', async () => {
    localStorage.setItem(SSH_MEMORY_KEY, JSON.stringify({ by_device: {}, last_host: '10.0.0.2', last_username: '' }));
    await load({ devices: [sshStep] });
    expect($('#ssh-host-edge').value).toBe('10.0.0.2');
    expect($('#ssh-user-edge').value).toBe('pi');
    expect($('#input-edge-password')).toBeNull();
    const url = $('#input-edge-url');
    type($('#ssh-host-edge'), '10.0.0.9 ');
    expect(url.value).toBe('http://10.0.0.9:1880');
    url.value = 'https://custom/';
    type($('#ssh-host-edge'), '10.0.0.10');
    expect(url.value).toBe('https://custom/');
    const stored = JSON.parse(localStorage.getItem(SSH_MEMORY_KEY));
    expect(stored.by_device.edge).toEqual({ host: '10.0.0.10', username: 'pi' });
    expect(JSON.stringify(stored)).not.toContain('password');
  });

  test('an optional password starts with an empty password sent as an empty string', async () => {
    await load({ devices: [sshStep] });
    $('#ssh-host-edge').value = ' 10.0.0.3 ';
    $('#deploy-btn-edge').click();
    await flush();
    const start = requests.find((r) => r.path === '/deployments/start');
    expect(start.body.device_connections.edge).toMatchObject({
      host: '10.0.0.3',
      port: 22,
      username: 'pi',
      password: '',
      tls: 'false',
    });
  });

  test('a hidden conditional field is not required until its checkbox is checked', async () => {
    await load({ devices: [sshStep] });
    const cert = $('#input-edge-cert');
    expect(cert.closest('[data-show-when-field]').hidden).toBe(true);
    expect(cert.required).toBe(false);
    $('#input-edge-tls').click();
    expect(cert.closest('[data-show-when-field]').hidden).toBe(false);
    expect(cert.required).toBe(true);
  });

  test('a successful connection test marks the step ready and keeps the tested values', async () => {
    await load({ devices: [sshStep] });
    $('#ssh-pass-edge').value = 'pw';
    $('#test-ssh-edge').click();
    await flush();
    expect(requests.find((r) => r.path === '/devices/test-connection').body).toEqual({
      host: 'edge.local',
      port: 22,
      username: 'pi',
      password: 'pw',
    });
    expect($('#status-edge').textContent).toBe('Ready');
    expect($('#test-ssh-edge').textContent).toBe('Test Connection');
  });
});

describe('serial steps and detection', () => {
  test('detection marks a step ready and the esp32 rule picks SERIAL-B', async () => {
    await load({
      devices: [
        { id: 'flash', name: 'Flash', type: 'esp32_usb', ui_traits: { auto_deploy: true, connection: 'serial' } },
      ],
    });
    expect($('#serial-port-flash').value).toBe('/dev/ttyUSB1');
    expect($('#serial-port-flash').options[0].textContent).toBe('Select Serial Port...');
    expect($('#serial-port-flash').options[2].textContent).toBe('/dev/ttyUSB1 - USB SERIAL-B');
    expect(page.stepStates.get('flash').port).toBe('/dev/ttyUSB1');
    expect($('#status-flash').textContent).toBe('Ready');
  });

  test('a remote target with an empty host falls back without a request', async () => {
    await load({
      devices: [
        {
          id: 'mic',
          name: 'Mic',
          type: 'script',
          ui_traits: { auto_deploy: true, has_targets: true, connection: 'ssh' },
          targets: {
            local: { name: 'Here' },
            remote: {
              name: 'There',
              default: true,
              user_inputs: [{ id: 'dev', type: 'serial_input', default: '/dev/ttyS0' }],
            },
          },
        },
      ],
    });
    expect($('#target-content-mic #device-form-mic')).not.toBeNull();
    expect($('#input-mic-dev').options[0].textContent).toBe('/dev/ttyS0 - Manual fallback');
    expect(requests.some((r) => r.path === '/devices/serial-ports')).toBe(false);
  });
});

describe('target selector layouts', () => {
  const targetStep = (targets) => ({
    id: 't',
    name: 'T',
    type: 'docker_deploy',
    ui_traits: { auto_deploy: true, has_targets: true },
    targets,
  });

  test('remote targets without a local one get one option each', async () => {
    await load({
      devices: [targetStep({ a_remote: { name: 'A' }, b_remote: { name: 'B' }, c: { name: 'C', method: 'remote' } })],
    });
    const options = document.querySelectorAll('.deploy-mode-option[data-target-id]');
    expect(options).toHaveLength(3);
    options[1].click();
    expect(page.stepStates.get('t').selectedTarget).toBe('b_remote');
    expect(page.stepStates.get('t').lastSelectedByMethod).toEqual({ remote: 'b_remote' });
    expect($('.deploy-mode-option[data-target-id="b_remote"]').classList.contains('selected')).toBe(true);
  });

  test('device-aware targets are grouped by kind with a device select and "Deploy to" names', async () => {
    await load({
      devices: [
        targetStep({
          here: { device: 'pc', method: 'local' },
          pi: { device: 'pi', device_name: 'Raspberry Pi', method: 'remote', default: true },
          jet: { device: 'jet', device_name: 'Jetson', method: 'remote' },
        }),
      ],
    });
    expect($('.deploy-mode-selector--device-aware')).not.toBeNull();
    const remote = $('.deploy-mode-option[data-target-type="remote"]');
    expect(remote.classList.contains('selected')).toBe(true);
    expect(remote.querySelector('.deploy-mode-name').textContent).toBe('Deploy to Raspberry Pi');
    const select = $('.deploy-method-device-select[data-method="remote"] select');
    select.value = 'jet';
    select.dispatchEvent(new Event('change', { bubbles: true }));
    expect(page.stepStates.get('t')).toMatchObject({ selectedTarget: 'jet', lastSelectedByMethod: { remote: 'jet' } });
    $('.deploy-mode-option[data-target-type="local"]').click();
    $('.deploy-mode-option[data-target-type="remote"]').click();
    expect(page.stepStates.get('t').selectedTarget).toBe('jet');
  });
});

describe('single choice and device groups', () => {
  test('choosing an option draws its card; its button always starts a deployment', async () => {
    await load({
      selection_mode: 'single_choice',
      devices: [
        { id: 'one', name: 'One', type: 'docker_local' },
        { id: 'two', name: 'Two', type: 'preview' },
      ],
    });
    expect($('#selected-device-section').innerHTML).toBe('');
    $('.deploy-choice-option[data-device-id="one"]').click();
    expect($('.deploy-selected-card').dataset.deviceId).toBe('one');
    expect($('#deploy-btn-one').textContent).toContain('Deploy Now');
    $('#deploy-btn-one').click();
    await flush();
    expect(requests.find((r) => r.path === '/deployments/start').body.selected_devices).toEqual(['one']);
  });

  test('the card of a serial step keeps showing the chosen port after it is drawn again', async () => {
    await load({
      selection_mode: 'single_choice',
      devices: [
        { id: 'one', name: 'One', type: 'docker_local' },
        { id: 'flash', name: 'Flash', type: 'esp32_usb', ui_traits: { auto_deploy: true, connection: 'serial' } },
      ],
    });
    $('.deploy-choice-option[data-device-id="flash"]').click();
    await flush();
    // Choosing a port refreshes the status in place: the card is not drawn again for it.
    const select = $('#serial-port-flash');
    select.value = '/dev/ttyUSB0';
    select.dispatchEvent(new Event('change', { bubbles: true }));
    expect($('#serial-port-flash')).toBe(select);
    // Choosing the step again draws its card anew, with the chosen port.
    $('.deploy-choice-option[data-device-id="one"]').click();
    $('.deploy-choice-option[data-device-id="flash"]').click();
    expect($('#serial-port-flash')).not.toBe(select);
    expect($('#serial-port-flash').value).toBe('/dev/ttyUSB0');
    expect($('#serial-port-flash').options).toHaveLength(3);
  });

  test('a definition whose steps are all optional shows the completion block from the start', async () => {
    await load({
      devices: [{ id: 'opt', name: 'Opt', required: false }],
      post_deployment: { success_message: '<p>ready</p><img src="x" onerror="alert(1)">' },
    });
    expect($('#post-deployment-container').textContent).toContain('Deployment Complete');
    expect($('#post-deployment-container img').getAttribute('onerror')).toBeNull();
  });

  test('a group selector fetches the section for the chosen device and preset', async () => {
    await load(
      {
        devices: [{ id: 'a', name: 'A' }],
        presets: [
          {
            id: 'p',
            name: 'P',
            device_groups: [
              {
                id: 'cam',
                type: 'single',
                default: 'usb',
                section: { title: 'Camera', description: '<p>usb text</p>' },
                options: [
                  { device_ref: 'usb', label: 'USB' },
                  { device_ref: 'ip cam', device_info: { name: 'IP' } },
                ],
              },
            ],
          },
        ],
      },
      { id: 's' },
    );
    const select = $('select.device-group-selector[data-group-id="cam"]');
    expect(select.value).toBe('usb');
    select.value = 'ip cam';
    select.dispatchEvent(new Event('change', { bubbles: true }));
    await flush();
    expect(requests.at(-1).path).toBe(
      '/solutions/s/device-group/cam/section?selected_device=ip%20cam&lang=en&preset_id=p',
    );
    expect($('#device-group-content-cam').textContent).toBe('group text');
  });
});
