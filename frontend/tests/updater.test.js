// @vitest-environment jsdom
// The application update flow against a stand-in host bridge: the checks and their flag,
// the banner, the dialog's download with progress, failure recovery and the settings column.
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';

let updater;
let column;
let Toast;
let host;
let invoke;

const release = {
  version: '9.9.9',
  body: 'Fixes.\n\nCo-Authored-By: A <a@b>\nSigned-off-by: B <b@c>',
  currentVersion: '0.4.1',
  date: '',
};

beforeEach(async () => {
  vi.resetModules();
  invoke = vi.fn(async () => null);
  host = {
    invoke,
    updater: { check: vi.fn(async () => release), downloadAndInstall: vi.fn(async () => null) },
  };
  window.__ORVANTA_HOST__ = host;
  updater = await import('../src/core/updater.js');
  column = await import('../src/pages/settings/app-update-column.js');
  ({ Toast } = await import('../src/core/toast.js'));
  document.body.innerHTML = '';
  document.cookie = 'autoUpdateEnabled=;max-age=0;path=/';
  localStorage.clear();
  sessionStorage.clear();
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  delete window.__ORVANTA_HOST__;
  vi.useRealTimers();
});

const ui = () => new updater.UpdaterUi({ hostMode: true });
const byId = (id) => document.getElementById(id);

describe('automatic-check flag', () => {
  test('on by default, the cookie wins over localStorage, both are written', () => {
    expect(updater.isAutoUpdateEnabled()).toBe(true);
    localStorage.setItem('autoUpdateEnabled', 'false');
    expect(updater.isAutoUpdateEnabled()).toBe(false);
    document.cookie = 'autoUpdateEnabled=true;path=/';
    expect(updater.isAutoUpdateEnabled()).toBe(true);
    updater.setAutoUpdateEnabled(false);
    expect(document.cookie).toContain('autoUpdateEnabled=false');
    expect(localStorage.getItem('autoUpdateEnabled')).toBe('false');
    expect(updater.isAutoUpdateEnabled()).toBe(false);
  });
});

describe('release notes', () => {
  test('trailers go, Markdown renders, active content is removed', () => {
    const html = updater.formatReleaseNotes(
      '**Fixes**\n<img src=x onerror="alert(1)"><script>alert(2)</script>\nsigned-off-by: X',
    );
    expect(html).toContain('<strong>Fixes</strong>');
    expect(html).not.toMatch(/onerror|<script|signed-off-by/i);
  });
});

describe('checks', () => {
  test('browser mode asks nothing; a second check while one runs returns at once', async () => {
    expect(await new updater.UpdaterUi({ hostMode: false }).checkForUpdates(false)).toBeNull();
    expect(host.updater.check).not.toHaveBeenCalled();
    const u = ui();
    const first = u.checkForUpdates(true);
    expect(await u.checkForUpdates(true)).toBeNull();
    await first;
    expect(host.updater.check).toHaveBeenCalledTimes(1);
    expect(u.isChecking).toBe(false);
  });

  test('silent: a banner, nothing when none or failed; manual: dialog, toasts', async () => {
    const info = vi.spyOn(Toast, 'info');
    const error = vi.spyOn(Toast, 'error');
    host.updater.check.mockResolvedValueOnce(null).mockRejectedValueOnce(new Error('offline'));
    expect(await ui().checkForUpdates(true)).toBeNull();
    expect(await ui().checkForUpdates(true)).toEqual({ error: 'offline' });
    expect(document.body.children).toHaveLength(0);
    expect(info).not.toHaveBeenCalled();
    expect(error).not.toHaveBeenCalled();

    await ui().checkForUpdates(true);
    expect(document.querySelector('.update-notification').textContent).toContain('Version 9.9.9 is available');

    host.updater.check.mockResolvedValueOnce(null).mockRejectedValueOnce('no update source configured');
    await ui().checkForUpdates(false);
    expect(info).toHaveBeenCalledWith('You are on the latest version');
    expect(await ui().checkForUpdates(false)).toEqual({ error: 'no update source configured' });
    expect(error).toHaveBeenCalledWith('Failed to check for updates');
  });
});

describe('banner', () => {
  test('dismissed after 15 s unless hovered; View opens the dialog', async () => {
    vi.useFakeTimers();
    const u = ui();
    await u.checkForUpdates(true);
    vi.advanceTimersByTime(15000 + 300);
    expect(document.querySelector('.update-notification')).toBeNull();

    u.showUpdateNotification();
    document.querySelector('.update-notification').dispatchEvent(new MouseEvent('mouseenter'));
    vi.advanceTimersByTime(60000);
    expect(document.querySelector('.update-notification')).not.toBeNull();
    byId('update-view-btn').click();
    expect(document.querySelector('.update-notification')).toBeNull();
    expect(document.querySelector('.update-modal')).not.toBeNull();
  });
});

describe('dialog', () => {
  test('notes without trailers; no notes section without notes; overlay click closes', async () => {
    vi.useFakeTimers();
    const u = ui();
    await u.checkForUpdates(false);
    const notes = document.querySelector('.update-notes');
    expect(notes.textContent).toContain('Fixes.');
    expect(notes.textContent).not.toMatch(/Co-Authored-By|Signed-off-by/);
    document.querySelector('.update-modal').click();
    vi.advanceTimersByTime(200);
    expect(document.querySelector('.update-modal')).toBeNull();
    expect(u.updateInfo.version).toBe('9.9.9');

    u.updateInfo = { ...u.updateInfo, body: '' };
    u.showUpdateDialog();
    expect(document.querySelector('.update-notes-section')).toBeNull();
  });

  test('download: stops the service, shows progress, then Restart Now', async () => {
    const success = vi.spyOn(Toast, 'success');
    host.updater.downloadAndInstall.mockImplementation(async (onEvent) => {
      onEvent({ event: 'Started', data: { contentLength: 400 } });
      onEvent({ event: 'Progress', data: { chunkLength: 100 } });
      expect(byId('update-progress-text').textContent).toBe('25%');
      expect(byId('update-download-btn').disabled).toBe(true);
      expect(byId('update-later-btn').disabled).toBe(true);
      onEvent({ event: 'Progress', data: { chunkLength: 300 } });
      onEvent({ event: 'Finished' });
    });
    const u = ui();
    await u.checkForUpdates(false);
    byId('update-download-btn').click();
    await vi.waitFor(() => expect(success).toHaveBeenCalledWith('Download complete. Restart to apply update.'));
    expect(invoke).toHaveBeenCalledWith('stop_sidecar_for_update', {});
    expect(byId('update-progress-fill').style.width).toBe('100%');
    expect(byId('update-download-btn').textContent).toContain('Restart Now');
    expect(byId('update-later-btn').disabled).toBe(true);
    byId('update-download-btn').click();
    expect(invoke).toHaveBeenLastCalledWith('restart_app', {});
  });

  test('unknown size stays at 0 % until finished', async () => {
    const seen = [];
    host.updater.downloadAndInstall.mockImplementation(async (onEvent) => {
      onEvent({ event: 'Started', data: {} });
      onEvent({ event: 'Progress', data: { chunkLength: 100 } });
      seen.push(byId('update-progress-text').textContent);
      onEvent({ event: 'Finished' });
      seen.push(byId('update-progress-text').textContent);
    });
    const u = ui();
    await u.checkForUpdates(false);
    await u.downloadAndInstall();
    expect(seen).toEqual(['0%', '100%']);
  });

  test('failure: toast with the reason, service restarted, fresh check, Retry works', async () => {
    const error = vi.spyOn(Toast, 'error');
    host.updater.downloadAndInstall.mockRejectedValueOnce("the update's signature is not valid");
    invoke.mockImplementation(async (command) => {
      if (command === 'stop_sidecar_for_update') throw new Error('not running');
    });
    const u = ui();
    await u.checkForUpdates(false);
    await u.downloadAndInstall();
    expect(error).toHaveBeenCalledWith("Download failed. Please try again.: the update's signature is not valid");
    expect(invoke.mock.calls.map(([c]) => c)).toEqual(['stop_sidecar_for_update', 'restart_sidecar']);
    expect(host.updater.check).toHaveBeenCalledTimes(2);
    expect(byId('update-download-btn').textContent).toContain('Retry');
    expect(byId('update-later-btn').disabled).toBe(false);
    expect(sessionStorage.length).toBe(0);
    byId('update-download-btn').click();
    await vi.waitFor(() => expect(host.updater.downloadAndInstall).toHaveBeenCalledTimes(2));
  });

  test('a reload during the service restart offers the update again with Retry', async () => {
    sessionStorage.setItem('updater.retryAfterReload', '1');
    expect(updater.isRetryPending()).toBe(true);
    await ui().resumeAfterReload();
    expect(updater.isRetryPending()).toBe(false);
    expect(byId('update-download-btn').textContent).toContain('Retry');
  });
});

describe('settings column', () => {
  const mount = (options) => {
    document.body.innerHTML = `<div id="root">${column.appUpdateColumnHtml()}</div>`;
    column.wireAppUpdateColumn(byId('root'), options);
  };

  test('browser mode says the feature is for the desktop app', async () => {
    mount({ hostMode: false, updater: ui() });
    byId('check-app-update-btn').click();
    await vi.waitFor(() =>
      expect(byId('app-update-status').textContent).toBe('App updates are only available in the desktop version'),
    );
    expect(byId('check-app-update-btn').disabled).toBe(false);
  });

  test('none in green, a failure in red, the switch stores the flag', async () => {
    const u = ui();
    mount({ hostMode: true, updater: u });
    host.updater.check.mockResolvedValueOnce(null).mockRejectedValueOnce('no update source configured');
    byId('check-app-update-btn').click();
    await vi.waitFor(() => expect(byId('app-update-status').querySelector('.text-success')).not.toBeNull());
    byId('check-app-update-btn').click();
    await vi.waitFor(() =>
      expect(byId('app-update-status').querySelector('.text-danger')?.textContent).toBe('no update source configured'),
    );
    expect(byId('check-app-update-btn').textContent).toBe('Check for Updates');

    const toggle = byId('auto-update-toggle');
    toggle.checked = false;
    toggle.dispatchEvent(new Event('change'));
    expect(updater.isAutoUpdateEnabled()).toBe(false);
  });
});
