/** Markup of the devices page: header, mode toggle, the sections and the page's dialogs. */
import { passwordToggleMarkupAttributes } from '../../core/password-toggle.js';
import { tabListMarkup } from '../../components/tabs.js';
import { escapeHtml } from '../../core/escape.js';
import { icons } from '../../core/icons.js';
import { t } from '../../core/i18n.js';
import { listStates } from './app-card.js';
import { deviceIcons } from './icons.js';
import { restoreSectionMarkup } from './restore-view.js';

export const MODES = ['local', 'remote', 'embedded'];

// Which sections each mode shows.
export const SECTIONS_BY_MODE = {
  local: ['local-docker-section', 'deployed-apps-section'],
  remote: ['remote-docker-section', 'deployed-apps-section'],
  embedded: ['restore-section'],
};
export const SECTION_IDS = [
  'local-docker-section',
  'remote-docker-section',
  'deployed-apps-section',
  'restore-section',
];

const e = (key) => escapeHtml(t(key));
const hiddenUnless = (mode, id) => (SECTIONS_BY_MODE[mode].includes(id) ? '' : ' hidden');

export const subtitleKey = (mode) => (mode === 'embedded' ? 'devices.restore.subtitle' : 'devices.subtitle');

function modeToggle(mode) {
  const tabs = MODES.map((m) => ({
    label: t(`devices.mode.${m}`),
    selected: m === mode,
    className: 'device-mode-btn',
    data: { mode: m },
  }));
  return tabListMarkup({ label: t('a11y.deviceMode'), className: 'device-mode-toggle', tabs });
}

function remoteForm({ host, username }) {
  return `
    <form id="docker-connect-form" class="docker-connect-form" autocomplete="off">
      <div class="form-group docker-host-group">
        <label class="form-label" for="docker-host">${e('deploy.connection.host')}</label>
        <div class="docker-host-row">
          <input type="text" class="form-input" id="docker-host" placeholder="192.168.x.x" required value="${escapeHtml(host)}">
          <button type="button" class="btn btn-secondary" id="scan-mdns-btn" title="${e('deploy.connection.scanHint')}">${deviceIcons.search}<span>${e('deploy.connection.scan')}</span></button>
        </div>
        <div class="mdns-dropdown hidden" id="mdns-dropdown-devices"></div>
      </div>
      <div class="form-group">
        <label class="form-label" for="docker-username">${e('deploy.connection.username')}</label>
        <input type="text" class="form-input" id="docker-username" value="${escapeHtml(username)}">
      </div>
      <div class="form-group">
        <label class="form-label" for="docker-password">${e('deploy.connection.password')}</label>
        <div class="password-field">
          <input type="password" class="form-input" id="docker-password" placeholder="${e('devices.docker.passwordPlaceholder')}">
          <button type="button" class="password-toggle" ${passwordToggleMarkupAttributes()}>${icons.eye}</button>
        </div>
      </div>
      <div class="docker-connect-actions">
        <button type="submit" class="btn btn-primary" id="docker-connect-btn">${e('deploy.connection.connect')}</button>
        <div id="docker-connection-status" class="docker-status"></div>
      </div>
    </form>`;
}

const checkbox = (id, labelKey, hintKey) => `
  <label class="remove-app-option">
    <input type="checkbox" id="${id}">
    <span><span class="remove-app-option-label">${e(labelKey)}</span><span class="form-hint">${e(hintKey)}</span></span>
  </label>`;

function dialogs() {
  return `
    <div class="dialog-overlay hidden" id="remove-app-modal">
      <div class="dialog" role="dialog" aria-modal="true">
        <div class="modal-header"><h3 class="modal-title">${e('devices.actions.confirmRemove')}</h3></div>
        <div class="modal-body">
          <p>${e('devices.actions.confirmRemoveMessage')}</p>
          <p class="remove-app-name" id="remove-app-name"></p>
          ${checkbox('remove-images-checkbox', 'devices.actions.removeWithImages', 'devices.actions.removeWithImagesHint')}
          ${checkbox('remove-volumes-checkbox', 'devices.actions.removeWithVolumes', 'devices.actions.removeWithVolumesHint')}
        </div>
        <div class="modal-footer">
          <button type="button" class="btn btn-secondary" id="remove-app-cancel">${e('common.cancel')}</button>
          <button type="button" class="btn btn-danger" id="remove-app-confirm">${e('devices.actions.remove')}</button>
        </div>
      </div>
    </div>
    <div class="dialog-overlay hidden" id="prune-images-modal">
      <div class="dialog" role="dialog" aria-modal="true">
        <div class="modal-header"><h3 class="modal-title">${e('devices.actions.confirmPrune')}</h3></div>
        <div class="modal-body"><p>${e('devices.actions.confirmPruneMessage')}</p></div>
        <div class="modal-footer">
          <button type="button" class="btn btn-secondary" id="prune-images-cancel">${e('common.cancel')}</button>
          <button type="button" class="btn btn-primary" id="prune-images-confirm">${e('common.confirm')}</button>
        </div>
      </div>
    </div>
    <div class="dialog-overlay hidden" id="configure-app-modal">
      <div class="dialog" role="dialog" aria-modal="true" aria-labelledby="configure-app-title">
        <div class="modal-header">
          <h3 class="modal-title" id="configure-app-title"></h3>
          <button type="button" class="modal-close" id="configure-close" aria-label="${e('common.close')}">&times;</button>
        </div>
        <div class="modal-body">
          <p class="configure-desc">${e('devices.configure.desc')}</p>
          <div id="configure-form-fields"></div>
          <p class="configure-error hidden" id="configure-error"></p>
        </div>
        <div class="modal-footer">
          <button type="button" class="btn btn-secondary" id="configure-cancel">${e('common.cancel')}</button>
          <button type="button" class="btn btn-primary" id="configure-save">${e('common.save')}</button>
        </div>
      </div>
    </div>`;
}

/**
 * @param {string} mode
 * @param {{host: string, username: string}} remembered pre-fills the connect form
 */
export function pageMarkup(mode, remembered) {
  return `
    <div class="page-header devices-page-header">
      <div>
        <h2 class="page-title">${e('devices.title')}</h2>
        <p class="page-subtitle" id="devices-subtitle">${e(subtitleKey(mode))}</p>
      </div>
    </div>
    ${modeToggle(mode)}
    <section class="card devices-section${hiddenUnless(mode, 'local-docker-section')}" id="local-docker-section">
      <h3 class="section-title">${e('devices.docker.localTitle')}</h3>
      <div id="local-docker-status" class="docker-status"></div>
    </section>
    <section class="card devices-section${hiddenUnless(mode, 'remote-docker-section')}" id="remote-docker-section">
      <h3 class="section-title">${e('devices.docker.remoteTitle')}</h3>
      ${remoteForm(remembered)}
    </section>
    <section class="devices-section${hiddenUnless(mode, 'deployed-apps-section')}" id="deployed-apps-section">
      <div class="devices-list-header">
        <h3 class="section-title">${e('devices.deployedApps')}</h3>
        <div class="devices-list-actions">
          <button type="button" class="btn btn-secondary btn-sm" id="prune-images-btn" title="${e('devices.actions.pruneImagesHint')}">${deviceIcons.trash}<span>${e('devices.actions.pruneImages')}</span></button>
          <button type="button" class="btn btn-secondary btn-sm" id="refresh-apps-btn">${deviceIcons.refresh}<span>${e('devices.actions.refresh')}</span></button>
        </div>
      </div>
      <div id="devices-list">${listStates.loading()}</div>
    </section>
    <section class="card devices-section${hiddenUnless(mode, 'restore-section')}" id="restore-section">
${restoreSectionMarkup()}
    </section>
    ${dialogs()}`;
}

export const statusBadge = (kind, text) =>
  `<span class="status-badge ${kind}"><span class="status-dot"></span>${escapeHtml(text)}</span>`;
