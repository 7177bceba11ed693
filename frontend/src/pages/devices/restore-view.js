/** Markup of the factory-restore section: device options, the two connection forms, the start button, progress and logs. */
import { escapeHtml } from '../../core/escape.js';
import { t } from '../../core/i18n.js';
import { icons } from '../../core/icons.js';
import { passwordToggleMarkupAttributes } from '../../core/password-toggle.js';
import { localTime } from '../../core/dates.js';
import { deviceIcons } from './icons.js';

const e = (key) => escapeHtml(t(key));

const DOCUMENT_ICON =
  '<svg width="16" height="16" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" aria-hidden="true"><path d="M14 2H6a2 2 0 0 0-2 2v16a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2V8z"/><path d="M14 2v6h6M16 13H8M16 17H8"/></svg>';
const CHEVRON_ICON =
  '<svg width="16" height="16" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" aria-hidden="true"><path d="m6 9 6 6 6-6"/></svg>';

/** The start button's resting content. */
export const startButtonContent = () => `${deviceIcons.refresh}<span>${e('devices.restore.startRestore')}</span>`;
/** The start button while a restore runs. */
export const restoringButtonContent = () =>
  `<span class="spinner spinner-sm"></span><span>${e('devices.restore.restoring')}</span>`;

export function restoreSectionMarkup() {
  return `
      <h3 class="section-title">${e('devices.restore.title')}</h3>
      <div class="card restore-device-card mb-3">
        <label class="form-label">${e('devices.restore.selectDevice')}</label>
        <div id="restore-device-options" class="restore-device-options" role="radiogroup"></div>
      </div>
      <div id="restore-wardlet-config" class="restore-config hidden">
        <p class="text-sm text-text-secondary mb-3">${e('devices.restore.wardletHint')}</p>
        <label class="form-label" for="restore-port-select">${e('devices.restore.selectPort')}</label>
        <div class="flex items-center restore-port-row">
          <select id="restore-port-select" class="form-input"></select>
          <button type="button" class="btn btn-secondary" id="restore-refresh-ports">${deviceIcons.refresh}<span>${e('devices.restore.refreshPorts')}</span></button>
        </div>
      </div>
      <form id="restore-oculet-config" class="restore-config hidden" autocomplete="off">
        <p class="text-sm text-text-secondary mb-3">${e('devices.restore.oculetHint')}</p>
        <div class="restore-ssh-fields">
          <div class="form-group">
            <label class="form-label" for="restore-host">${e('devices.restore.host')}</label>
            <input type="text" class="form-input" id="restore-host" placeholder="192.168.x.x" value="192.168.42.1">
          </div>
          <div class="form-group">
            <label class="form-label" for="restore-username">${e('devices.restore.username')}</label>
            <input type="text" class="form-input" id="restore-username" value="oculet">
          </div>
          <div class="form-group">
            <label class="form-label" for="restore-password">${e('devices.restore.password')}</label>
            <div class="password-field">
              <input type="password" class="form-input" id="restore-password">
              <button type="button" class="password-toggle" ${passwordToggleMarkupAttributes()}>${icons.eye}</button>
            </div>
          </div>
        </div>
      </form>
      <button type="button" class="btn btn-primary mt-3" id="restore-start-btn" disabled>${startButtonContent()}</button>
      <div id="restore-progress" class="restore-progress hidden">
        <div class="flex items-center justify-between text-sm mb-3">
          <span id="restore-progress-message"></span>
          <span id="restore-progress-percent">0%</span>
        </div>
        <div class="progress-track"><div id="restore-progress-bar" class="progress-bar" style="width: 0%"></div></div>
      </div>
      <div id="restore-logs-section" class="restore-logs hidden">
        <button type="button" id="restore-logs-toggle" class="restore-logs-header flex items-center justify-between">
          <span class="flex items-center">${DOCUMENT_ICON}<span>${e('devices.restore.logs')}</span>
            <span id="restore-logs-count" class="restore-logs-count">0</span></span>
          <span id="restore-logs-chevron" class="restore-logs-chevron expanded">${CHEVRON_ICON}</span>
        </button>
        <div id="restore-logs-panel" class="restore-logs-panel expanded">
          <div id="restore-logs-viewer" class="restore-logs-viewer"></div>
        </div>
      </div>`;
}

export function deviceOptionsMarkup(devices, selectedId) {
  return devices
    .map((device) => {
      const selected = device.id === selectedId;
      return `
        <label class="restore-device-option${selected ? ' selected' : ''}" data-device-id="${escapeHtml(device.id)}">
          <input type="radio" name="restore-device" value="${escapeHtml(device.id)}"${selected ? ' checked' : ''}>
          <span class="restore-device-text">
            <span class="restore-device-name">${escapeHtml(device.name)}</span>
            <span class="restore-device-description text-sm text-text-secondary">${escapeHtml(device.description)}</span>
          </span>
        </label>`;
    })
    .join('');
}

/** "{device} (Himax WE2) - {description}" for a Himax port, "{device}  - {description}" otherwise. */
export const portLabel = (port) =>
  port.is_himax ? `${port.device} (Himax WE2) - ${port.description}` : `${port.device}  - ${port.description}`;

export function portOptionsMarkup(ports, selected) {
  if (!ports.length) return `<option value="">-- ${e('devices.restore.noPortsFound')} --</option>`;
  const options = ports.map(
    (port) =>
      `<option value="${escapeHtml(port.device)}"${port.device === selected ? ' selected' : ''}>${escapeHtml(portLabel(port))}</option>`,
  );
  return [`<option value="">-- ${e('devices.restore.selectPort')} --</option>`, ...options].join('');
}

export const logEntriesMarkup = (logs) =>
  logs
    .map(
      (entry) =>
        `<div class="deploy-log-entry ${escapeHtml(entry.level ?? 'info')}"><span class="log-time">${escapeHtml(localTime(entry.timestamp))}</span> <span class="log-message">${escapeHtml(entry.message ?? '')}</span></div>`,
    )
    .join('');
