// @vitest-environment jsdom
import { beforeEach, describe, expect, test, vi } from 'vitest';
import { aiSettingsApi, pluginsApi } from '../src/core/api.js';
import { pluginManager } from '../src/core/plugins/index.js';
import { Toast } from '../src/core/toast.js';
import { openPluginSettings } from '../src/pages/settings/plugin-settings-dialog.js';
import { pluginInstallControlsHtml, pluginsSectionHtml, wirePluginsCard } from '../src/pages/settings/plugins-card.js';

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

const SCHEMA = [
  { key: 'name', type: 'text', label: 'Name', label_i18n: { en: 'Your name' }, default: 'world', placeholder: 'who' },
  {
    key: 'corner',
    type: 'select',
    label: 'Corner',
    options: [
      { value: 'left', label: 'Left' },
      { value: 'right', label: 'Right' },
    ],
  },
  { key: 'shout', type: 'checkbox', label: 'Shout' },
  { key: 'token', type: 'password', label: 'Token' },
];

const plugin = (overrides = {}) => ({
  id: 'hello',
  name: 'Hello',
  version: '1.0.0',
  author: 'Ada',
  enabled: false,
  settings: { schema: SCHEMA },
  ...overrides,
});

function mountCard() {
  document.body.innerHTML = `<div id="root"><div id="plugins-card">${pluginInstallControlsHtml()}${pluginsSectionHtml()}</div></div>`;
  const root = document.getElementById('root');
  wirePluginsCard(root);
  return root;
}

beforeEach(() => {
  document.body.innerHTML = '';
  vi.spyOn(Toast, 'show').mockImplementation(() => null);
});

describe('plugin list', () => {
  test('rows show name, version and author; the gear only with a schema; empty list says so', async () => {
    vi.spyOn(pluginManager, 'getAll').mockReturnValue([
      plugin({ description: '<b>hi</b>', enabled: true }),
      plugin({ id: 'plain', name: '', author: undefined, settings: {} }),
    ]);
    const root = mountCard();
    await flush();
    const rows = root.querySelectorAll('.plugin-row');
    expect(rows).toHaveLength(2);
    expect(rows[0].textContent).toContain('Version 1.0.0 · by Ada');
    expect(rows[0].innerHTML).toContain('&lt;b&gt;hi&lt;/b&gt;');
    expect(rows[0].querySelector('.plugin-toggle').checked).toBe(true);
    expect(rows[1].querySelector('.plugin-name').textContent).toBe('plain');
    expect(rows[1].textContent).toContain('author unknown');
    expect(root.querySelectorAll('.plugin-settings-btn')).toHaveLength(1);

    pluginManager.getAll.mockReturnValue([]);
    vi.spyOn(pluginsApi, 'list').mockRejectedValue(new Error('offline'));
    const empty = mountCard();
    await flush();
    expect(empty.textContent).toContain('No plugins installed');
  });

  test('switching on asks first; declining sends nothing; a failure says why and puts the switch back', async () => {
    vi.spyOn(pluginManager, 'getAll').mockReturnValue([plugin()]);
    const enable = vi.spyOn(pluginManager, 'enable');
    const root = mountCard();
    await flush();
    const toggle = () => root.querySelector('.plugin-toggle');

    toggle().checked = true;
    toggle().dispatchEvent(new Event('change'));
    await flush();
    const dialog = document.querySelector('.confirm-overlay');
    expect(dialog.textContent).toContain('Enable Hello 1.0.0 by Ada?');
    dialog.querySelector('.confirm-cancel').click();
    await flush();
    expect(enable).not.toHaveBeenCalled();
    expect(toggle().checked).toBe(false);

    enable.mockRejectedValue(new Error('network down'));
    toggle().checked = true;
    toggle().dispatchEvent(new Event('change'));
    await flush();
    document.querySelector('.confirm-overlay .confirm-ok').click();
    await flush();
    await flush();
    expect(Toast.show).toHaveBeenCalledWith('network down', 'error', undefined);
    expect(toggle().checked).toBe(false);
  });

  test('installing the same file twice runs two installs, restoring the button and the input each time', async () => {
    vi.spyOn(pluginManager, 'getAll').mockReturnValue([]);
    vi.spyOn(pluginsApi, 'list').mockResolvedValue([]);
    vi.spyOn(pluginManager, 'init').mockResolvedValue();
    const install = vi
      .spyOn(pluginsApi, 'install')
      .mockResolvedValueOnce({ plugin_id: 'hello' })
      .mockRejectedValueOnce(new Error('bad id'));
    const root = mountCard();
    const input = root.querySelector('#plugin-file-input');
    const file = new File(['PK'], 'hello.zip');
    for (let i = 0; i < 2; i++) {
      Object.defineProperty(input, 'files', { value: [file], configurable: true });
      input.dispatchEvent(new Event('change'));
      await flush();
      await flush();
      expect(root.querySelector('#install-plugin-btn').disabled).toBe(false);
      expect(root.querySelector('#install-plugin-btn').textContent).toContain('Install Plugin');
    }
    expect(install).toHaveBeenCalledTimes(2);
    expect(Toast.show).toHaveBeenCalledWith('Plugin hello installed successfully', 'success', undefined);
    expect(Toast.show).toHaveBeenCalledWith('Plugin installation failed: bad id', 'error', undefined);
  });
});

describe('settings dialog', () => {
  test('fields start from stored values, else defaults; "true" text turns a switch on; save sends every field', async () => {
    vi.spyOn(pluginsApi, 'getSettings').mockResolvedValue({ corner: 'right', shout: 'true', token: '********' });
    const update = vi.spyOn(pluginsApi, 'updateSettings').mockResolvedValue({});
    await openPluginSettings(plugin());
    const field = (key) => document.querySelector(`[name="plugin-${key}"]`);
    expect(document.querySelector('.plugin-settings-modal h3').textContent).toBe('Hello Settings');
    expect(document.querySelector('.plugin-settings-body').textContent).toContain('Your name');
    expect(field('name').value).toBe('world');
    expect(field('name').placeholder).toBe('who');
    expect(field('corner').value).toBe('right');
    expect(field('shout').checked).toBe(true);
    expect(field('token').type).toBe('password');

    field('name').value = 'Ada';
    document.querySelector('.plugin-settings-save').click();
    await flush();
    expect(update).toHaveBeenCalledWith('hello', { name: 'Ada', corner: 'right', shout: true, token: '********' });
    expect(document.querySelector('.plugin-settings-overlay')).toBeNull();
  });

  test('a failed save keeps the dialog open; the assistant shares its interaction mode', async () => {
    vi.spyOn(pluginsApi, 'getSettings').mockRejectedValue(new Error('gone'));
    vi.spyOn(pluginsApi, 'updateSettings').mockRejectedValueOnce(new Error('disk full')).mockResolvedValue({});
    vi.spyOn(aiSettingsApi, 'get').mockResolvedValue({ interaction_mode: 'voice' });
    const aiUpdate = vi.spyOn(aiSettingsApi, 'update').mockResolvedValue({});
    const schema = [{ key: 'interaction_mode', type: 'text', default: 'chat' }];
    await openPluginSettings(plugin({ id: 'ai-assistant', settings: { schema } }));
    const input = document.querySelector('[name="plugin-interaction_mode"]');
    expect(input.value).toBe('voice');

    document.querySelector('.plugin-settings-save').click();
    await flush();
    expect(Toast.show).toHaveBeenCalledWith('disk full', 'error', undefined);
    expect(document.querySelector('.plugin-settings-overlay')).not.toBeNull();

    document.querySelector('.plugin-settings-save').click();
    await flush();
    expect(aiUpdate).toHaveBeenCalledWith({ interaction_mode: 'voice' });
    expect(document.querySelector('.plugin-settings-overlay')).toBeNull();
  });
});
