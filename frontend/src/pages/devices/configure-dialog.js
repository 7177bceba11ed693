/** The configure dialog: an app's deployment parameters, saved by recreating its containers. */
import { holdDialogFocus } from '../../components/dialog-focus.js';
import { byId } from '../../core/dom.js';
import { escapeHtml } from '../../core/escape.js';
import { getLocalizedField, i18n, t } from '../../core/i18n.js';
import { Toast } from '../../core/toast.js';
import { refreshApps } from './app-list.js';
import { setBusy } from './busy-button.js';
import { devicesState as state } from './devices-state.js';

const errorText = (message) => (message ? `${t('devices.configure.error')}: ${message}` : t('devices.configure.error'));

function showError(text) {
  const el = byId('configure-error');
  if (!el) return;
  el.textContent = text;
  el.classList.toggle('hidden', !text);
}

// The backend never sends a stored password back and keeps it when the field stays blank.
const isSecret = (field) => field.type === 'password';

function fieldMarkup(field) {
  const required = field.required ? ' <span class="text-danger">*</span>' : '';
  const description = getLocalizedField(field, 'description');
  const keepHint = isSecret(field) ? `<p class="form-hint">${escapeHtml(t('devices.configure.passwordKept'))}</p>` : '';
  const inputId = `configure-field-${field.id}`;
  return `
    <div class="form-group">
      <label class="form-label" for="${escapeHtml(inputId)}">${escapeHtml(getLocalizedField(field, 'name'))}${required}</label>
      <input class="form-input" id="${escapeHtml(inputId)}" type="${escapeHtml(field.type || 'text')}" data-field-id="${escapeHtml(field.id)}"
        data-required="${field.required && !isSecret(field) ? 'true' : 'false'}" value="${escapeHtml(field.current_value ?? '')}" placeholder="${escapeHtml(field.placeholder ?? '')}">
      ${description ? `<p class="form-hint">${escapeHtml(description)}</p>` : ''}${keepHint}
    </div>`;
}

let focusHold = null;

export function closeConfigureDialog() {
  state.configuredSolution = null;
  byId('configure-app-modal')?.classList.add('hidden');
  focusHold?.release();
  focusHold = null;
}

export async function openConfigureDialog(card, app) {
  const target = state.target;
  if (!target) return;
  const solutionId = card.dataset.solutionId;
  state.configuredSolution = solutionId;
  byId('configure-app-title').textContent = app?.solution_name || solutionId;
  const fields = byId('configure-form-fields');
  fields.innerHTML = '<div class="devices-loading"><div class="spinner"></div></div>';
  showError('');
  byId('configure-app-modal').classList.remove('hidden');
  focusHold?.release();
  focusHold = holdDialogFocus(byId('configure-app-modal').querySelector('[role="dialog"]'), {
    onEscape: closeConfigureDialog,
  });
  try {
    const answer = await target.getConfig(solutionId, i18n.locale);
    if (state.configuredSolution !== solutionId) return;
    const list = Array.isArray(answer?.config?.fields) ? answer.config.fields : [];
    if (list.length === 0) {
      Toast.warning(t('devices.configure.noFields'));
      closeConfigureDialog();
      return;
    }
    fields.innerHTML = list.map(fieldMarkup).join('');
  } catch (err) {
    if (state.configuredSolution !== solutionId) return;
    fields.innerHTML = '';
    showError(errorText(err?.message));
  }
}

/** @returns {{values: Record<string, string>, missing: boolean}} the typed values and whether a required one is blank */
export function collectValues(container) {
  const values = {};
  let missing = false;
  for (const input of container.querySelectorAll('[data-field-id]')) {
    values[input.dataset.fieldId] = input.value;
    if (input.dataset.required === 'true' && input.value.trim() === '') missing = true;
  }
  return { values, missing };
}

export async function saveConfiguration() {
  const solutionId = state.configuredSolution;
  const target = state.target;
  if (!solutionId || !target) return;
  const { values, missing } = collectValues(byId('configure-form-fields'));
  if (missing) {
    showError(t('management.messages.requiredFields'));
    return;
  }
  showError('');
  const restore = setBusy(byId('configure-save'), t('devices.configure.saving'));
  try {
    const answer = await target.updateConfig(solutionId, values);
    if (answer?.success) {
      Toast.success(t('devices.configure.saved'));
      closeConfigureDialog();
      refreshApps({ quiet: true });
    } else {
      showError(answer?.error || t('devices.configure.error'));
    }
  } catch (err) {
    showError(err?.message || t('devices.configure.error'));
  } finally {
    restore();
  }
}
