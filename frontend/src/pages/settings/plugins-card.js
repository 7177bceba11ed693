/**
 * The plugins card of the settings page: the installed plugins with their switches, the
 * install button (file picker, or a zip dropped on the card), the settings dialogs and
 * removal. Plugins run inside the application, so before one is switched on the user sees
 * its name, version and author and confirms.
 */
import { switchMarkup } from '../../components/switch.js';
import { pluginsApi } from '../../core/api.js';
import { confirmDialog } from '../../core/dialogs.js';
import { attr } from '../../core/dom.js';
import { escapeHtml } from '../../core/escape.js';
import { t } from '../../core/i18n.js';
import { icons, svgIcon } from '../../core/icons.js';
import { pluginManager } from '../../core/plugins/index.js';
import { Toast } from '../../core/toast.js';
import { openPluginSettings } from './plugin-settings-dialog.js';

const PLUS_ICON = svgIcon('<path d="M12 5v14M5 12h14"/>', 16);
const GEAR_ICON = svgIcon(
  '<circle cx="12" cy="12" r="3"/><path d="M19.4 15a1.65 1.65 0 0 0 .33 1.82l.06.06a2 2 0 1 1-2.83 2.83l-.06-.06a1.65 1.65 0 0 0-1.82-.33 1.65 1.65 0 0 0-1 1.51V21a2 2 0 1 1-4 0v-.09a1.65 1.65 0 0 0-1-1.51 1.65 1.65 0 0 0-1.82.33l-.06.06a2 2 0 1 1-2.83-2.83l.06-.06a1.65 1.65 0 0 0 .33-1.82 1.65 1.65 0 0 0-1.51-1H3a2 2 0 1 1 0-4h.09a1.65 1.65 0 0 0 1.51-1 1.65 1.65 0 0 0-.33-1.82l-.06-.06a2 2 0 1 1 2.83-2.83l.06.06a1.65 1.65 0 0 0 1.82.33H9a1.65 1.65 0 0 0 1-1.51V3a2 2 0 1 1 4 0v.09a1.65 1.65 0 0 0 1 1.51 1.65 1.65 0 0 0 1.82-.33l.06-.06a2 2 0 1 1 2.83 2.83l-.06.06a1.65 1.65 0 0 0-.33 1.82V9a1.65 1.65 0 0 0 1.51 1H21a2 2 0 1 1 0 4h-.09a1.65 1.65 0 0 0-1.51 1z"/>',
  16,
);

const text = (key, params) => escapeHtml(t(key, params));
const installLabel = () => `${PLUS_ICON}<span>${text('plugins.install')}</span>`;

/** The install button and its hidden file input, for the card's title line. */
export function pluginInstallControlsHtml() {
  return `
    <div class="flex items-center gap-2">
      <button type="button" id="install-plugin-btn" class="btn btn-primary btn-sm flex items-center gap-1">${installLabel()}</button>
      <input type="file" id="plugin-file-input" accept=".zip" class="hidden" hidden>
    </div>`;
}

/** The list area, until the list is drawn. */
export function pluginsSectionHtml() {
  return `
    <div id="plugins-section"><p class="text-sm text-text-muted">${text('common.loading')}</p></div>
    <p class="plugins-drop-hint text-xs text-text-muted mt-2">${text('plugins.dropHint')}</p>`;
}

// The plugins last drawn, by id (the settings dialog and the switches read them).
let drawnPlugins = new Map();

async function pluginsToShow() {
  let plugins = pluginManager.getAll();
  if (plugins.length === 0) {
    try {
      const listed = await pluginsApi.list();
      if (Array.isArray(listed)) plugins = listed.map((plugin) => ({ ...plugin, active: false }));
    } catch {
      // No list: the card says there are no plugins.
    }
  }
  return plugins;
}

function whoLine(plugin) {
  const parts = [];
  if (plugin.version) parts.push(t('plugins.version', { version: plugin.version }));
  parts.push(plugin.author ? t('plugins.byAuthor', { author: plugin.author }) : t('plugins.unknownAuthor'));
  return escapeHtml(parts.join(' · '));
}

function rowHtml(plugin, index) {
  const id = attr(plugin.id);
  const hasSchema = Array.isArray(plugin.settings?.schema) && plugin.settings.schema.length > 0;
  const gear = hasSchema
    ? `<button type="button" class="btn btn-secondary btn-sm plugin-settings-btn" data-plugin-id="${id}" title="${text('plugins.settings')}" aria-label="${text('plugins.settings')}">${GEAR_ICON}</button>`
    : '';
  const state = plugin.enabled
    ? `<span class="text-sm text-success plugin-state">${text('plugins.enabled')}</span>`
    : `<span class="text-sm text-text-muted plugin-state">${text('plugins.disabled')}</span>`;
  const description = plugin.description
    ? `<div class="text-sm text-text-muted">${escapeHtml(plugin.description)}</div>`
    : '';
  const toggle = switchMarkup({
    label: plugin.name || plugin.id,
    checked: Boolean(plugin.enabled),
    inputClass: 'plugin-toggle',
    data: { 'plugin-id': plugin.id },
  });
  return `
    <div class="plugin-row flex items-center justify-between gap-3 py-3${index > 0 ? ' border-t' : ''}" data-plugin-id="${id}">
      <div class="plugin-info">
        <div class="font-semibold plugin-name">${escapeHtml(plugin.name || plugin.id)}</div>
        <div class="text-xs text-text-muted plugin-who">${whoLine(plugin)}</div>
        ${description}
      </div>
      <div class="flex items-center gap-2">
        ${gear}
        ${state}
        ${toggle}
        <button type="button" class="btn btn-secondary btn-sm plugin-remove-btn" data-plugin-id="${id}" title="${text('plugins.remove')}" aria-label="${text('plugins.remove')}">${icons.trash}</button>
      </div>
    </div>`;
}

/** Draws the list of installed plugins into the card. */
export async function renderPluginList(root = document) {
  const section = root.querySelector('#plugins-section');
  if (!section) return;
  const plugins = await pluginsToShow();
  drawnPlugins = new Map(plugins.map((plugin) => [plugin.id, plugin]));
  if (plugins.length === 0) {
    section.innerHTML = `<p class="text-sm text-text-muted">${text('plugins.noPlugins')}</p>`;
    return;
  }
  section.innerHTML = plugins.map(rowHtml).join('');
  for (const toggle of section.querySelectorAll('.plugin-toggle')) {
    toggle.addEventListener('change', () => switchPlugin(root, toggle));
  }
  for (const button of section.querySelectorAll('.plugin-settings-btn')) {
    button.addEventListener('click', () => openPluginSettings(drawnPlugins.get(button.dataset.pluginId)));
  }
  for (const button of section.querySelectorAll('.plugin-remove-btn')) {
    button.addEventListener('click', () => removePlugin(root, drawnPlugins.get(button.dataset.pluginId)));
  }
}

// Plugins run with the application's rights: the user sees who wrote one before it runs.
function confirmEnable(plugin) {
  const message = t('plugins.enableConfirm', {
    name: plugin.name || plugin.id,
    version: plugin.version || '?',
    author: plugin.author || t('plugins.unknownAuthor'),
  });
  return confirmDialog(message, { okText: t('plugins.enable'), cancelText: t('common.cancel') });
}

async function switchPlugin(root, toggle) {
  const id = toggle.dataset.pluginId;
  const enabling = toggle.checked;
  if (enabling && !(await confirmEnable(drawnPlugins.get(id) ?? { id }))) {
    toggle.checked = false;
    return;
  }
  try {
    const result = enabling ? await pluginManager.enable(id) : await pluginManager.disable(id);
    if (result?.restart_required) Toast.info(t('plugins.restartRequired'));
    await renderPluginList(root);
  } catch (err) {
    Toast.error(err?.message ?? String(err));
    toggle.checked = !enabling;
  }
}

async function removePlugin(root, plugin) {
  if (!plugin) return;
  const name = plugin.name || plugin.id;
  if (
    !(await confirmDialog(t('plugins.removeConfirm', { name }), {
      okText: t('plugins.remove'),
      cancelText: t('common.cancel'),
    }))
  )
    return;
  try {
    await pluginsApi.remove(plugin.id);
    await pluginManager.forget(plugin.id);
    Toast.success(t('plugins.removed', { name }));
  } catch (err) {
    Toast.error(`${t('plugins.removeFailed')}: ${err?.message ?? err}`);
  }
  await renderPluginList(root);
}

async function installFile(root, file) {
  const button = root.querySelector('#install-plugin-btn');
  const input = root.querySelector('#plugin-file-input');
  if (button) {
    button.disabled = true;
    button.textContent = t('plugins.installing');
  }
  try {
    const result = await pluginsApi.install(file);
    Toast.success(t('plugins.installSuccess', { name: result?.plugin_id || file.name }));
    await pluginManager.init();
    await renderPluginList(root);
  } catch (err) {
    Toast.error(`${t('plugins.installFailed')}: ${err?.message ?? err}`);
  } finally {
    if (button) {
      button.disabled = false;
      button.innerHTML = installLabel();
    }
    // The same file can be chosen again.
    if (input) input.value = '';
  }
}

function wireDrop(root, install) {
  const card = root.querySelector('#plugins-card');
  if (!card) return;
  card.addEventListener('dragover', (event) => {
    event.preventDefault();
    card.classList.add('plugins-drop-active');
  });
  card.addEventListener('dragleave', () => card.classList.remove('plugins-drop-active'));
  card.addEventListener('drop', (event) => {
    event.preventDefault();
    card.classList.remove('plugins-drop-active');
    const file = event.dataTransfer?.files?.[0];
    if (!file) return;
    if (!file.name.toLowerCase().endsWith('.zip')) {
      Toast.error(`${t('plugins.installFailed')}: ${t('plugins.notZip')}`);
      return;
    }
    install(file);
  });
}

/** Wires the install controls and draws the list. */
export function wirePluginsCard(root) {
  const button = root.querySelector('#install-plugin-btn');
  const input = root.querySelector('#plugin-file-input');
  if (!button || !input) return;
  const install = (file) => installFile(root, file);
  button.addEventListener('click', () => input.click());
  input.addEventListener('change', () => {
    const file = input.files?.[0];
    if (file) install(file);
  });
  wireDrop(root, install);
  renderPluginList(root);
}
