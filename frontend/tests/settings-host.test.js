// @vitest-environment jsdom
// The API access switch in host mode: the host stores the setting and restarts the
// backend; the card is read again 2 s after the restart command returned.
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';

let invoke;
let card;
let apiKeysApi;
let Toast;

beforeEach(async () => {
  vi.resetModules();
  invoke = vi.fn(async () => null);
  window.__ORVANTA_HOST__ = { invoke };
  // Host mode is decided when the modules load, so they are loaded after the bridge exists.
  card = await import('../src/pages/settings/api-access-card.js');
  ({ apiKeysApi } = await import('../src/core/api/api-keys.js'));
  ({ Toast } = await import('../src/core/toast.js'));
  document.body.innerHTML = '<div id="api-status-area"></div>';
});
afterEach(() => {
  delete window.__ORVANTA_HOST__;
});

const checkbox = (checked) => Object.assign(document.createElement('input'), { type: 'checkbox', checked });

describe('API access in host mode', () => {
  test('enable_api, "Restarting...", restart_sidecar, then the status 2 s after the restart returned', async () => {
    const steps = [];
    invoke.mockImplementation(async (command, args) => steps.push(['invoke', command, args]));
    vi.spyOn(Toast, 'info').mockImplementation((text) => steps.push(['toast', text]));
    vi.spyOn(apiKeysApi, 'getStatus').mockImplementation(async () => {
      steps.push(['status']);
      return { api_enabled: true };
    });
    vi.spyOn(apiKeysApi, 'list').mockResolvedValue([]);
    const toggle = vi.spyOn(apiKeysApi, 'toggle');
    const wait = vi.fn(async (ms) => steps.push(['wait', ms]));

    await card.switchApiAccess(checkbox(true), document, { wait });

    expect(steps).toEqual([
      ['invoke', 'enable_api', { enabled: true }],
      ['toast', 'Restarting...'],
      ['invoke', 'restart_sidecar', {}],
      ['wait', 2000],
      ['status'],
    ]);
    expect(toggle).not.toHaveBeenCalled();
    expect(document.getElementById('api-toggle').checked).toBe(true);
    expect(document.querySelector('.api-base-url').textContent).toMatch(/^http:\/\/127\.0\.0\.1:\d+$/);
  });

  test('a failed restart shows the error and puts the checkbox back', async () => {
    invoke.mockImplementation(async (command) => {
      if (command === 'restart_sidecar') throw new Error('Failed to restart sidecar: boom');
    });
    const error = vi.spyOn(Toast, 'error').mockImplementation(() => {});
    vi.spyOn(Toast, 'info').mockImplementation(() => {});
    const box = checkbox(true);
    await card.switchApiAccess(box, document, { wait: async () => {} });
    expect(error).toHaveBeenCalledWith('Error: Failed to restart sidecar: boom');
    expect(box.checked).toBe(false);
  });
});
