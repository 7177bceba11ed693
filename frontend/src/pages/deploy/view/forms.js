/** Connection forms and input fields of a step. */
import { passwordToggleMarkupAttributes } from '../../../core/password-toggle.js';
import { escapeHtml } from '../../../core/escape.js';
import { getLocalizedField, t } from '../../../core/i18n.js';
import { initialInputValue } from '../rules/templates.js';
import { SshMemory, sshFormValues } from '../rules/ssh-memory.js';
import { deployIcons } from './icons.js';
import { attr } from '../../../core/dom.js';

export const SSH_FIELDS = ['host', 'username', 'password', 'port'];
const DEPTH_SOLUTION_HIDDEN = [
  'display',
  'camera_id',
  'encoder',
  'stream_fps',
  'bitrate_kbps',
  'panel_width',
  'panel_height',
  'max_points',
  'point_radius',
];

/** @returns {object[]} inputs left after the excluded ids and the per-solution exclusions */
export function shownInputs(inputs, solutionId, excluded = []) {
  const skip = new Set(excluded);
  if (solutionId === 'depth_anything_v3') DEPTH_SOLUTION_HIDDEN.forEach((id) => skip.add(id));
  return (inputs ?? []).filter((input) => input && !skip.has(input.id));
}

function label(stepId, input) {
  const name = getLocalizedField(input, 'name') || input.id;
  const description = getLocalizedField(input, 'description');
  const tip = description ? ` <span class="deploy-input-help" title="${attr(description)}">?</span>` : '';
  return `<label for="input-${attr(stepId)}-${attr(input.id)}">${escapeHtml(name)}${tip}</label>`;
}

function listSelect(stepId, input, value, kind, solutionId) {
  const id = `input-${attr(stepId)}-${attr(input.id)}`;
  const audio = kind === 'audio';
  const marks = audio
    ? ` data-audio-input="true" data-audio-probe-image="${attr(input.audio_probe_image)}" data-audio-probe-command="${attr(input.audio_probe_command)}"`
    : ' data-serial-input="true"';
  const button = audio ? `refresh-audio-inputs-${attr(stepId)}` : `refresh-serial-inputs-${attr(stepId)}`;
  return `
    ${label(stepId, input)}
    <div class="deploy-select-row">
      <select id="${id}" class="deploy-input"${marks} data-device-id="${attr(stepId)}" data-input-id="${attr(input.id)}" data-initial-value="${attr(value)}" data-solution-id="${attr(solutionId)}">
        <option value="${attr(value)}">${value ? escapeHtml(value) : 'Detecting...'}</option>
      </select>
      <button type="button" id="${button}" class="btn-icon deploy-refresh-btn" data-device-id="${attr(stepId)}">${deployIcons.refresh}</button>
    </div>`;
}

function field(stepId, input, value, solutionId) {
  const id = `input-${attr(stepId)}-${attr(input.id)}`;
  const type = input.type ?? 'text';
  if (type === 'checkbox') {
    const checked = value === 'true' || value === true;
    return `<label class="deploy-checkbox"><input type="checkbox" id="${id}" data-input-id="${attr(input.id)}"${checked ? ' checked' : ''}> ${escapeHtml(getLocalizedField(input, 'name') || input.id)}</label>`;
  }
  if (type === 'select') {
    const options = (input.options ?? [])
      .map((option) => {
        const text = getLocalizedField(option, 'label') || option.value;
        return `<option value="${attr(option.value)}"${String(option.value) === String(value) ? ' selected' : ''}>${escapeHtml(text)}</option>`;
      })
      .join('');
    return `${label(stepId, input)}<select id="${id}" class="deploy-input" data-input-id="${attr(input.id)}">${options}</select>`;
  }
  if (type === 'audio_input') return listSelect(stepId, input, value, 'audio', solutionId);
  if (type === 'serial_input') return listSelect(stepId, input, value, 'serial', solutionId);
  const template = input.default_template ? ` data-default-template="${attr(input.default_template)}"` : '';
  // Typed inputs stay text fields (the page checks them with its own messages before Deploy).
  const keyboard = type === 'port' ? ' inputmode="numeric"' : type === 'number' ? ' inputmode="decimal"' : '';
  return `${label(stepId, input)}<input id="${id}" class="deploy-input" type="${type === 'password' ? 'password' : 'text'}" data-input-id="${attr(input.id)}" value="${attr(value)}" placeholder="${attr(input.placeholder)}"${template}${keyboard}${input.required ? ' required' : ''}>`;
}

function fieldWrap(stepId, input, value, solutionId) {
  const when = input.show_when;
  const conditional = when?.field
    ? ` data-show-when-field="${attr(when.field)}" data-show-when-value="${attr(when.value)}" data-device-id="${attr(stepId)}" hidden`
    : '';
  const checkbox = input.type === 'checkbox' ? ' deploy-field-checkbox' : '';
  return `<div class="deploy-field${checkbox}"${conditional}>${field(stepId, input, value, solutionId)}</div>`;
}

/**
 * @param {object} args
 * @param {object} args.step
 * @param {object[]} args.inputs
 * @param {object} args.state the step state
 * @param {object} args.prior merged earlier values
 * @param {string} args.solutionId
 * @returns {string} the fields, grouped into rows
 */
export function inputFields({ step, inputs, state, prior, solutionId }) {
  const rows = new Map();
  const blocks = [];
  for (const input of inputs) {
    const value = initialInputValue(input, state?.userInputValues, prior, getLocalizedField(input, 'default'));
    const html = fieldWrap(step.id, input, value, solutionId);
    if (input.row === undefined || input.row === null) {
      blocks.push({ html });
      continue;
    }
    if (!rows.has(input.row)) {
      const row = { row: input.row, direction: input.row_direction, items: [] };
      rows.set(input.row, row);
      blocks.push(row);
    }
    rows.get(input.row).items.push(html);
  }
  return blocks
    .map((block) => {
      if (block.html) return block.html;
      if (block.items.length < 2) return block.items.join('');
      const direction = block.direction === 'vertical' ? 'vertical' : 'horizontal';
      return `<div class="deploy-input-row deploy-input-row--${direction}">${block.items.join('')}</div>`;
    })
    .join('');
}

export function inputForm(args) {
  if (!args.inputs.length) return '';
  return `<form class="deploy-user-inputs" data-device-id="${attr(args.step.id)}">${inputFields(args)}</form>`;
}

const sshMemory = new SshMemory();

export function sshForm({ step, target, state, extraFields = '' }) {
  const id = attr(step.id);
  const values = sshFormValues(step, target, state, sshMemory.forStep(step.id));
  return `
    <form id="device-form-${id}" class="deploy-user-inputs deploy-ssh-form" data-device-id="${id}">
      <div class="deploy-field">
        <label for="ssh-host-${id}">${escapeHtml(t('deploy.connection.host'))}</label>
        <input id="ssh-host-${id}" class="deploy-input" type="text" value="${attr(values.host)}" placeholder="192.168.1.100">
        <div class="deploy-mdns">
          <a href="#" id="scan-mdns-${id}" class="deploy-scan-link" data-device-id="${id}">${escapeHtml(t('deploy.connection.scanHelp'))}</a>
          <div id="mdns-dropdown-${id}" class="mdns-dropdown" hidden></div>
        </div>
      </div>
      <div class="deploy-input-row deploy-input-row--horizontal">
        <div class="deploy-field"><label for="ssh-port-${id}">${escapeHtml(t('deploy.connection.port'))}</label><input id="ssh-port-${id}" class="deploy-input" type="number" value="${attr(values.port)}"></div>
        <div class="deploy-field"><label for="ssh-user-${id}">${escapeHtml(t('deploy.connection.username'))}</label><input id="ssh-user-${id}" class="deploy-input" type="text" value="${attr(values.username)}"></div>
      </div>
      <div class="deploy-field">
        <label for="ssh-pass-${id}">${escapeHtml(t('deploy.connection.password'))}</label>
        <div class="deploy-password-wrap">
          <input id="ssh-pass-${id}" class="deploy-input" type="password" value="${attr(values.password)}" autocomplete="off">
          <button type="button" class="ssh-password-toggle password-toggle" data-target-input="ssh-pass-${id}" ${passwordToggleMarkupAttributes()}>${deployIcons.eye}</button>
        </div>
      </div>
      ${extraFields}
      <button type="button" id="test-ssh-${id}" class="btn btn-secondary deploy-test-btn" data-device-id="${id}">${escapeHtml(t('deploy.connection.test'))}</button>
    </form>`;
}

export function serialPortSelect(step) {
  const id = attr(step.id);
  const text = escapeHtml(t('deploy.connection.selectPort'));
  return `
    <div class="deploy-field deploy-serial">
      <label for="serial-port-${id}">${text}</label>
      <div class="deploy-select-row">
        <select id="serial-port-${id}" class="deploy-input deploy-serial-select" data-device-id="${id}"><option value="">${text}...</option></select>
        <button type="button" id="refresh-ports-${id}" class="btn-icon deploy-refresh-btn" data-device-id="${id}" title="${escapeHtml(t('deploy.connection.refreshPorts'))}">${deployIcons.refresh}</button>
      </div>
    </div>`;
}

export function modelSelection(step, state) {
  const models = state?.details?.firmware?.flash_config?.models ?? step.details?.firmware?.flash_config?.models ?? [];
  if (!Array.isArray(models) || models.length === 0) return '';
  const rows = models
    .map((model) => {
      const checked = model.required || model.default ? ' checked' : '';
      const disabled = model.required ? ' disabled' : '';
      const badge = model.required
        ? `<span class="deploy-model-badge">${escapeHtml(t('deploy.models.required'))}</span>`
        : '';
      const size = model.size_hint ? `<span class="deploy-model-size">${escapeHtml(model.size_hint)}</span>` : '';
      return `
        <label class="deploy-model-option">
          <input type="checkbox" name="model_${attr(model.id)}" value="${attr(model.id)}" data-device="${attr(step.id)}"${checked}${disabled}>
          <span class="deploy-model-name">${escapeHtml(getLocalizedField(model, 'name') || model.id)}</span>${size}${badge}
          <span class="deploy-model-desc">${escapeHtml(getLocalizedField(model, 'description'))}</span>
        </label>`;
    })
    .join('');
  return `
    <div id="model-select-${attr(step.id)}" class="deploy-model-select">
      <h4>${escapeHtml(t('deploy.models.title'))}</h4>
      <p>${escapeHtml(t('deploy.models.description'))}</p>
      ${rows}
    </div>`;
}

export { sshMemory };
