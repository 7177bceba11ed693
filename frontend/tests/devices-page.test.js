// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { dockerDevicesApi as api } from '../src/core/api/docker-devices.js';
import { ApiError } from '../src/core/api/request.js';
import { router } from '../src/core/router.js';
import { Toast } from '../src/core/toast.js';
import { appCard } from '../src/pages/devices/app-card.js';
import { drawApps } from '../src/pages/devices/app-list.js';
import { renderDevicesPage } from '../src/pages/devices/devices-page.js';
import { devicesState } from '../src/pages/devices/devices-state.js';

const flush = async () => {
  for (let i = 0; i < 10; i += 1) await Promise.resolve();
};
const byId = (id) => document.getElementById(id);
const text = (selector) => document.querySelector(selector)?.textContent.trim();
const app = (id, extra = {}) => ({
  solution_id: id,
  solution_name: `App ${id}`,
  status: 'running',
  device_id: 'local',
  containers: [{ container_name: `${id}-1`, image: 'demo/app', current_tag: '1.0' }],
  ...extra,
});
const localDocker = { success: true, device: { hostname: 'box', docker_version: '27.1' } };

beforeEach(() => {
  document.body.innerHTML = '<div id="content-area"></div>';
  sessionStorage.clear();
  Object.assign(devicesState, {
    mode: 'local',
    target: null,
    apps: [],
    pendingRemoval: null,
    configuredSolution: null,
    localDockerMissing: false,
    localDockerStopped: false,
  });
  router.currentRoute = 'devices';
  for (const kind of ['success', 'error', 'warning']) vi.spyOn(Toast, kind).mockImplementation(() => null);
});
afterEach(() => {
  router.currentRoute = null;
});

async function renderLocal(apps) {
  vi.spyOn(api, 'checkLocal').mockResolvedValue(localDocker);
  const list = vi.spyOn(api, 'listLocalManagedApps').mockResolvedValue({ apps });
  renderDevicesPage();
  await flush();
  return list;
}

const cardOf = (id) => document.querySelector(`.device-management-card[data-solution-id="${id}"]`);

describe('managed-app card', () => {
  test('four ports show two and "+2 more" with all four in the tooltip; the image chip is shortened', () => {
    document.body.innerHTML = appCard(
      app('a', {
        ports: ['1:1', '2:2', '3:3', '4:4'],
        containers: [
          { container_name: 'a-1', image: 'team/very-long-image-name-for-testing-purposes', current_tag: 'v1.2.3' },
          { container_name: 'a-2', image: 'redis', current_tag: '7' },
        ],
      }),
    );
    expect([...document.querySelectorAll('.app-port')].map((p) => p.textContent)).toEqual(['1:1', '2:2', '+2 more']);
    expect(document.querySelector('.app-ports').title).toBe('1:1\n2:2\n3:3\n4:4');
    expect(text('.app-image-chip')).toBe('team/very-long-...esting-purposes:v1.2.3 +1 more');
    expect(text('.app-card-subtitle')).toContain('• 2 containers');
    expect(document.querySelector('[data-action="check-update"]').dataset.container).toBe('a-1');
    expect([...document.querySelectorAll('[data-action]')].map((b) => b.dataset.action)).toEqual([
      'check-update',
      'restart',
      'stop',
      'remove',
    ]);
  });

  test('an app without containers: no chip, no check update, no count; stopped offers Start and Configure', () => {
    document.body.innerHTML = appCard({ solution_id: 's<1>', status: 'stopped', config_fields: [{ id: 'x' }] });
    expect(document.querySelector('.app-image-chip, [data-action="check-update"]')).toBeNull();
    expect(text('.app-card-subtitle')).not.toContain('containers');
    expect(text('.app-card-title')).toBe('s<1>');
    expect(text('.status-badge')).toBe('Stopped');
    expect(text('.app-port-none')).toBe('-');
    expect([...document.querySelectorAll('[data-action]')].map((b) => b.dataset.action)).toEqual([
      'start',
      'configure',
      'remove',
    ]);
  });

  test('a status without a text shows the raw value in the pending class', () => {
    document.body.innerHTML = appCard(app('a', { status: 'paused' }));
    expect([text('.status-badge'), document.querySelector('.status-badge').className]).toEqual([
      'paused',
      'status-badge pending',
    ]);
  });
});

describe('drawing the list', () => {
  test('the same ids in the same order replace cards in place; another order rebuilds the grid', () => {
    document.body.innerHTML = '<div id="devices-list"></div>';
    drawApps([app('a'), app('b')]);
    const grid = document.querySelector('.device-grid');
    drawApps([app('a', { status: 'exited' }), app('b')]);
    expect(document.querySelector('.device-grid')).toBe(grid);
    expect(text('.device-management-card .status-badge')).toBe('Exited');
    drawApps([app('b'), app('a')]);
    expect(document.querySelector('.device-grid')).not.toBe(grid);
    drawApps([]);
    expect(text('.empty-state-title')).toBe('No managed applications found');
  });
});

describe('local mode', () => {
  test('a working engine shows its badge and lists the apps', async () => {
    await renderLocal([app('a')]);
    expect(text('#local-docker-status .status-badge.ready')).toBe('box (Docker 27.1)');
    expect(cardOf('a')).not.toBeNull();
    expect(byId('remote-docker-section').classList.contains('hidden')).toBe(true);
    expect(byId('restore-section').classList.contains('hidden')).toBe(true);
  });

  test('without Docker the status and the list say so, with the backend detail', async () => {
    vi.spyOn(api, 'checkLocal').mockRejectedValue(new ApiError('docker: command not found', 503));
    const list = vi.spyOn(api, 'listLocalManagedApps');
    renderDevicesPage();
    await flush();
    expect(text('#local-docker-status .status-badge.failed')).toBe('Docker not available');
    const detail = document.querySelector('#local-docker-status .docker-status-detail');
    expect([detail.textContent, detail.title]).toEqual([
      'Please install Docker to manage local containers',
      'docker: command not found',
    ]);
    expect(text('#devices-list .empty-state-text')).toBe('Please install Docker to manage local containers');
    expect(list).not.toHaveBeenCalled();
    // Clean-up and Refresh say that Docker is missing, not that a device must be connected.
    byId('prune-images-btn').click();
    expect(Toast.error).toHaveBeenCalledWith('Docker not available');
    expect(byId('prune-images-modal').classList.contains('hidden')).toBe(true);
    byId('refresh-apps-btn').click();
    expect(text('#devices-list .empty-state-title')).toBe('Docker not available');
  });

  test('a Docker whose daemon is not running is named in plain words, with the way to start it', async () => {
    const said = 'Docker is installed but not running on this computer — start it with "sudo systemctl start docker".';
    vi.spyOn(api, 'checkLocal').mockRejectedValue(new ApiError(said, 503));
    renderDevicesPage();
    await flush();
    const expected = 'Docker is installed but not running — start it with "sudo systemctl start docker".';
    expect(text('#local-docker-status .docker-status-detail')).toBe(expected);
    expect(text('#devices-list .empty-state-text')).toBe(expected);
    byId('refresh-apps-btn').click();
    expect(text('#devices-list .empty-state-text')).toBe(expected);
  });

  test('the list and the configure dialog are asked for in the current language', async () => {
    const { i18n } = await import('../src/core/i18n.js');
    i18n.locale = 'zh';
    try {
      const list = await renderLocal([app('a', { config_fields: [{ id: 'x' }] })]);
      expect(list).toHaveBeenLastCalledWith('zh');
      const read = vi.spyOn(api, 'getLocalConfig').mockResolvedValue({ config: { fields: [] } });
      cardOf('a').querySelector('[data-action="configure"]').click();
      await flush();
      expect(read).toHaveBeenCalledWith('a', 'zh');
    } finally {
      i18n.locale = 'en';
    }
  });

  test('restart runs per container in order and stops at the first failure', async () => {
    await renderLocal([
      app('a', { containers: [{ container_name: 'a-1' }, { container_name: 'a-2' }, { container_name: 'a-3' }] }),
    ]);
    const action = vi
      .spyOn(api, 'localContainerAction')
      .mockResolvedValueOnce({})
      .mockRejectedValueOnce(new ApiError('no such container', 404));
    const button = cardOf('a').querySelector('[data-action="restart"]');
    button.click();
    expect(button.disabled).toBe(true);
    await flush();
    expect(action.mock.calls).toEqual([
      ['a-1', 'restart'],
      ['a-2', 'restart'],
    ]);
    expect(Toast.error).toHaveBeenCalledWith('no such container');
    expect([button.disabled, button.textContent]).toEqual([false, 'Restart']);
  });

  test('a successful stop reports "{id} stopped" and refreshes quietly in place', async () => {
    const list = await renderLocal([app('a')]);
    const grid = document.querySelector('.device-grid');
    list.mockResolvedValue({ apps: [app('a', { status: 'exited' })] });
    vi.spyOn(api, 'localContainerAction').mockResolvedValue({});
    cardOf('a').querySelector('[data-action="stop"]').click();
    await flush();
    expect(Toast.success).toHaveBeenCalledWith('a stopped');
    expect(document.querySelector('.device-grid')).toBe(grid);
    expect(cardOf('a').querySelector('[data-action="start"]')).not.toBeNull();
  });

  test('start of an app without container names sends nothing', async () => {
    await renderLocal([{ solution_id: 'bare', status: 'exited' }]);
    const action = vi.spyOn(api, 'localContainerAction');
    cardOf('bare').querySelector('[data-action="start"]').click();
    await flush();
    expect(Toast.error).toHaveBeenCalledWith('Error');
    expect(action).not.toHaveBeenCalled();
  });

  test.each([
    [{ success: true, updated: true, recreated: true }, 'success', 'Updated to new version, container restarted'],
    [{ success: true, updated: true, recreated: false }, 'warning', 'Image updated, please restart container manually'],
    [{ success: true, updated: false }, 'success', 'Already up to date'],
    [{ success: false, message: 'pull denied' }, 'error', 'pull denied'],
  ])('check update answer %j → %s toast', async (answer, kind, message) => {
    await renderLocal([app('a')]);
    const check = vi.spyOn(api, 'localCheckUpdate').mockResolvedValue(answer);
    cardOf('a').querySelector('[data-action="check-update"]').click();
    await flush();
    expect(check).toHaveBeenCalledWith('a-1');
    expect(Toast[kind]).toHaveBeenCalledWith(message);
  });

  test('remove sends names and choices; failed container entries give a warning with their count', async () => {
    await renderLocal([app('a', { containers: [{ container_name: 'a-1' }, { container_name: 'a-2' }] })]);
    const remove = vi
      .spyOn(api, 'localRemoveApp')
      .mockResolvedValue({ success: false, containers: [{ success: false }, { success: false }, { success: true }] });
    cardOf('a').querySelector('[data-action="remove"]').click();
    expect(text('#remove-app-name')).toBe('App a');
    byId('remove-volumes-checkbox').checked = true;
    byId('remove-app-confirm').click();
    await flush();
    expect(remove).toHaveBeenCalledWith('a', 'a-1,a-2', false, true);
    expect(Toast.warning).toHaveBeenCalledWith('Application removed (2 errors)');
    expect(byId('remove-app-modal').classList.contains('hidden')).toBe(true);
  });

  test('a failed remove keeps the dialog open', async () => {
    await renderLocal([app('a')]);
    vi.spyOn(api, 'localRemoveApp').mockRejectedValue(new ApiError('busy', 409));
    cardOf('a').querySelector('[data-action="remove"]').click();
    byId('remove-app-confirm').click();
    await flush();
    expect(Toast.error).toHaveBeenCalledWith('busy');
    expect(byId('remove-app-modal').classList.contains('hidden')).toBe(false);
    expect(byId('remove-app-confirm').disabled).toBe(false);
  });

  test('prune reports the reclaimed space and closes', async () => {
    await renderLocal([]);
    vi.spyOn(api, 'localPruneImages').mockResolvedValue({ space_reclaimed: '1.2 GB' });
    byId('prune-images-btn').click();
    byId('prune-images-confirm').click();
    await flush();
    expect(Toast.success).toHaveBeenCalledWith('Cleanup complete: 1.2 GB');
    expect(byId('prune-images-modal').classList.contains('hidden')).toBe(true);
  });

  test('configure: a blank required field blocks saving; typed values are sent by field id', async () => {
    await renderLocal([app('a', { config_fields: [{ id: 'port' }] })]);
    vi.spyOn(api, 'getLocalConfig').mockResolvedValue({
      config: {
        fields: [
          {
            id: 'port',
            name: 'Port',
            name_i18n: { en: 'HTTP port' },
            required: true,
            type: 'number',
            current_value: '',
          },
          { id: 'token', name: 'Token', current_value: 'x', description: 'Optional' },
        ],
      },
    });
    const update = vi.spyOn(api, 'updateLocalConfig').mockResolvedValue({ success: true });
    cardOf('a').querySelector('[data-action="configure"]').click();
    await flush();
    expect(text('#configure-app-title')).toBe('App a');
    expect(text('label[for="configure-field-port"]')).toBe('HTTP port *');
    byId('configure-save').click();
    await flush();
    expect(text('#configure-error')).toBe('Please fill in all required fields');
    expect(update).not.toHaveBeenCalled();

    document.querySelector('[data-field-id="port"]').value = '8080';
    byId('configure-save').click();
    await flush();
    expect(update).toHaveBeenCalledWith('a', { port: '8080', token: 'x' });
    expect(Toast.success).toHaveBeenCalledWith('Configuration updated, containers restarting');
    expect(byId('configure-app-modal').classList.contains('hidden')).toBe(true);
  });

  test('configure: a blank password keeps the stored one, even when required', async () => {
    await renderLocal([app('a', { config_fields: [{ id: 'pw' }] })]);
    vi.spyOn(api, 'getLocalConfig').mockResolvedValue({
      config: { fields: [{ id: 'pw', name: 'Password', required: true, type: 'password', current_value: '' }] },
    });
    const update = vi.spyOn(api, 'updateLocalConfig').mockResolvedValue({ success: true });
    cardOf('a').querySelector('[data-action="configure"]').click();
    await flush();
    expect(text('#configure-form-fields .form-hint')).toBe('Leave empty to keep the current password');
    byId('configure-save').click();
    await flush();
    expect(update).toHaveBeenCalledWith('a', { pw: '' });
  });

  test('configure without fields warns and closes; a failed read shows the error inside', async () => {
    await renderLocal([app('a', { config_fields: [{ id: 'x' }] })]);
    const read = vi.spyOn(api, 'getLocalConfig').mockResolvedValueOnce({ config: { fields: [] } });
    cardOf('a').querySelector('[data-action="configure"]').click();
    await flush();
    expect(Toast.warning).toHaveBeenCalledWith('No configurable parameters for this application');
    expect(byId('configure-app-modal').classList.contains('hidden')).toBe(true);

    read.mockRejectedValueOnce(new ApiError('boom', 500));
    cardOf('a').querySelector('[data-action="configure"]').click();
    await flush();
    expect(text('#configure-error')).toBe('Failed to update configuration: boom');
  });
});

describe('remote mode', () => {
  test('connect sends trimmed fields, remembers host and user only, and lists with the connection', async () => {
    vi.spyOn(api, 'checkLocal').mockResolvedValue(localDocker);
    vi.spyOn(api, 'listLocalManagedApps').mockResolvedValue({ apps: [] });
    renderDevicesPage();
    await flush();
    document.querySelector('.device-mode-btn[data-mode="remote"]').click();
    expect(byId('local-docker-section').classList.contains('hidden')).toBe(true);
    expect(text('#devices-list .empty-state-title')).toBe('Connect to a device first');
    expect(byId('docker-username').value).toBe('talvix');

    const connect = vi
      .spyOn(api, 'connect')
      .mockResolvedValue({ success: true, device: { hostname: 'edge', docker_version: '24.0' } });
    const list = vi.spyOn(api, 'listManagedApps').mockResolvedValue({ apps: [app('r')] });
    byId('docker-host').value = ' 10.0.0.9 ';
    byId('docker-username').value = 'pi';
    byId('docker-password').value = 'se cret';
    byId('docker-connect-form').dispatchEvent(new Event('submit', { cancelable: true }));
    await flush();
    const sent = { host: '10.0.0.9', username: 'pi', password: 'se cret', port: 22 };
    expect(connect).toHaveBeenCalledWith(sent);
    expect(list).toHaveBeenCalledWith(sent, 'en');
    expect(JSON.parse(sessionStorage.getItem('docker_connection'))).toEqual({ host: '10.0.0.9', username: 'pi' });
    expect(text('#docker-connection-status .status-badge.ready')).toBe('edge (24.0)');
    expect(cardOf('r')).not.toBeNull();

    // A re-render pre-fills the form from the session memory, without the password, and asks to connect again.
    renderDevicesPage();
    await flush();
    expect([byId('docker-host').value, byId('docker-username').value, byId('docker-password').value]).toEqual([
      '10.0.0.9',
      'pi',
      '',
    ]);
    expect(devicesState.target).toBeNull();
  });

  test('a failed connection shows the toast and the failed badge, and restores the button', async () => {
    devicesState.mode = 'remote';
    renderDevicesPage();
    vi.spyOn(api, 'connect').mockRejectedValue(new ApiError('Authentication failed', 401));
    byId('docker-host').value = 'h';
    byId('docker-connect-form').dispatchEvent(new Event('submit', { cancelable: true }));
    expect(byId('docker-connect-btn').disabled).toBe(true);
    await flush();
    expect(Toast.error).toHaveBeenCalledWith('Authentication failed');
    expect(text('#docker-connection-status .status-badge.failed')).toBe('Connection failed');
    expect([byId('docker-connect-btn').disabled, text('#docker-connect-btn')]).toEqual([false, 'Connect']);
    expect(sessionStorage.getItem('docker_connection')).toBeNull();
  });

  test('embedded mode shows only the restore section and its subtitle', () => {
    devicesState.mode = 'remote';
    renderDevicesPage();
    document.querySelector('.device-mode-btn[data-mode="embedded"]').click();
    const visible = [
      'local-docker-section',
      'remote-docker-section',
      'deployed-apps-section',
      'restore-section',
    ].filter((id) => !byId(id).classList.contains('hidden'));
    expect(visible).toEqual(['restore-section']);
    expect(text('#devices-subtitle')).toBe('Restore embedded devices to factory state');
    expect(text('.device-mode-btn.active')).toBe('Embedded');
  });
});
