/**
 * A plugin's settings dialog: one field per entry of its settings schema, filled from the
 * stored values, saved as a whole. The assistant plugin ("ai-assistant") shares its
 * interaction mode with the AI settings.
 */
import { holdDialogFocus } from '../../components/dialog-focus.js';
import { switchMarkup } from '../../components/switch.js';
import { aiSettingsApi, pluginsApi } from '../../core/api.js';
import { attr } from '../../core/dom.js';
import { escapeHtml } from '../../core/escape.js';
import { i18n, t } from '../../core/i18n.js';
import { pluginManager } from '../../core/plugins/index.js';
import { Toast } from '../../core/toast.js';

const ASSISTANT_ID = 'ai-assistant';
const MODE_KEY = 'interaction_mode';

const localized = (entry, field) => entry?.[`${field}_i18n`]?.[i18n.locale] || entry?.[field] || '';
const isOn = (value) => value === true || value === 'true' || value === 1;
const inputName = (key) => `plugin-${key}`;
const inputId = (key) => `plugin-setting-${key}`;

async function currentValues(plugin) {
  let values = {};
  try {
    values = (await pluginsApi.getSettings(plugin.id)) ?? {};
  } catch {
    // The dialog opens with the defaults.
  }
  if (plugin.id === ASSISTANT_ID) {
    try {
      const ai = await aiSettingsApi.get();
      if (ai?.[MODE_KEY]) values = { ...values, [MODE_KEY]: ai[MODE_KEY] };
    } catch {
      // The plugin's own value stays.
    }
  }
  return values;
}

function fieldHtml(field, values) {
  const name = inputName(field.key);
  const id = attr(inputId(field.key));
  const value = values[field.key] ?? field.default ?? '';
  const label = escapeHtml(localized(field, 'label'));
  const placeholder = attr(field.placeholder ?? '');
  let control;
  if (field.type === 'select') {
    const options = (field.options ?? [])
      .map((option) => {
        const selected = String(option.value) === String(value) ? ' selected' : '';
        return `<option value="${attr(option.value)}"${selected}>${escapeHtml(option.label ?? option.value)}</option>`;
      })
      .join('');
    control = `<select id="${id}" name="${attr(name)}" class="form-select">${options}</select>`;
  } else if (field.type === 'checkbox') {
    control = switchMarkup({ id: inputId(field.key), name, label: localized(field, 'label'), checked: isOn(value) });
  } else {
    const type = field.type === 'password' ? 'password' : 'text';
    control = `<input type="${type}" id="${id}" name="${attr(name)}" class="form-input" value="${attr(value)}" placeholder="${placeholder}" autocomplete="off">`;
  }
  return `<div class="form-group"><label class="form-label" for="${id}">${label}</label>${control}</div>`;
}

function collect(panel, schema) {
  const inputs = new Map([...panel.querySelectorAll('[name]')].map((input) => [input.getAttribute('name'), input]));
  const values = {};
  for (const field of schema) {
    const input = inputs.get(inputName(field.key));
    if (!input) continue;
    values[field.key] = field.type === 'checkbox' ? input.checked : input.value;
  }
  return values;
}

async function save(plugin, panel, close) {
  const values = collect(panel, plugin.settings.schema);
  try {
    await pluginsApi.updateSettings(plugin.id, values);
  } catch (err) {
    Toast.error(err?.message ?? String(err));
    return;
  }
  if (plugin.id === ASSISTANT_ID && values[MODE_KEY]) {
    try {
      await aiSettingsApi.update({ [MODE_KEY]: values[MODE_KEY] });
    } catch {
      // The plugin's settings are saved; the shared copy catches up next time.
    }
  }
  Toast.success(t('plugins.settingsSaved'));
  close();
}

/** Opens the settings dialog of a plugin from the drawn list. */
export async function openPluginSettings(plugin) {
  const schema = plugin?.settings?.schema;
  if (!Array.isArray(schema) || schema.length === 0) return;
  const values = await currentValues(plugin);
  document.querySelector('.plugin-settings-overlay')?.remove();

  const overlay = document.createElement('div');
  overlay.className = 'plugin-settings-overlay';
  const title = `${localized(plugin, 'name') || plugin.id} ${t('plugins.settings')}`;
  overlay.innerHTML = `
    <div class="plugin-settings-modal" role="dialog" aria-modal="true" aria-labelledby="plugin-settings-title">
      <div class="plugin-settings-header">
        <h3 id="plugin-settings-title">${escapeHtml(title)}</h3>
        <button type="button" class="plugin-settings-close" aria-label="${attr(t('common.close'))}">×</button>
      </div>
      <div class="plugin-settings-body">${schema.map((field) => fieldHtml(field, values)).join('')}</div>
      <div class="plugin-settings-extra"></div>
      <div class="plugin-settings-footer">
        <button type="button" class="btn btn-secondary plugin-settings-cancel">${escapeHtml(t('common.cancel'))}</button>
        <button type="button" class="btn btn-primary plugin-settings-save">${escapeHtml(t('plugins.saveSettings'))}</button>
      </div>
    </div>`;
  const panel = overlay.querySelector('.plugin-settings-modal');
  let focus = null;
  const close = () => {
    focus?.release();
    overlay.remove();
  };
  overlay.addEventListener('click', (event) => {
    if (event.target === overlay) close();
  });
  panel.querySelector('.plugin-settings-close').addEventListener('click', close);
  panel.querySelector('.plugin-settings-cancel').addEventListener('click', close);
  panel.querySelector('.plugin-settings-save').addEventListener('click', () => save(plugin, panel, close));
  document.body.appendChild(overlay);
  pluginManager.renderPluginSettings(plugin.id, panel.querySelector('.plugin-settings-extra'));
  focus = holdDialogFocus(panel, { onEscape: close, initialFocus: 'input, select' });
}
