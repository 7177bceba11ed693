/** Markup of one managed-app card and of the list's states. */
import { localDate } from '../../core/dates.js';
import { escapeHtml } from '../../core/escape.js';
import { t, textOr } from '../../core/i18n.js';
import { appBadgeClass, containerCount, containerNames, dockerMissingKey, imageChip, portsView } from './app-rules.js';
import { deviceIcons } from './icons.js';

const button = (action, classes, key) =>
  `<button type="button" class="btn btn-sm ${classes}" data-action="${action}">${escapeHtml(t(key))}</button>`;

function portsRow(app) {
  const ports = portsView(app.ports);
  const items = ports.shown.length
    ? ports.shown.map((p) => `<span class="app-port">${escapeHtml(p)}</span>`).join('')
    : '<span class="app-port-none">-</span>';
  const more =
    ports.more > 0
      ? `<span class="app-port app-port-more">${escapeHtml(t('devices.moreItems', { n: ports.more }))}</span>`
      : '';
  const title = ports.title ? ` title="${escapeHtml(ports.title)}"` : '';
  return `
    <div class="app-ports"${title}>
      <span class="app-ports-label">${escapeHtml(t('devices.docker.ports'))}</span>${items}${more}
    </div>`;
}

function imageRow(app, names) {
  const chip = imageChip(app);
  if (!chip) return '';
  const more = chip.more > 0 ? ` ${t('devices.moreItems', { n: chip.more })}` : '';
  const check =
    app.status === 'running' && names.length > 0
      ? `<button type="button" class="btn btn-sm btn-secondary app-check-update" data-action="check-update" data-container="${escapeHtml(names[0])}">${escapeHtml(t('devices.actions.checkUpdate'))}</button>`
      : '';
  return `
    <div class="app-image-row">
      <span class="app-image-chip" title="${escapeHtml(chip.title)}">${escapeHtml(chip.text)}${escapeHtml(more)}</span>${check}
    </div>`;
}

/** @param {object} app a ManagedApp record */
export function appCard(app) {
  const names = containerNames(app);
  const status = String(app.status ?? '');
  const subtitle = [app.device_id ?? ''];
  const date = localDate(app.deployed_at);
  if (date) subtitle.push(`• ${date}`);
  const count = containerCount(app);
  if (count > 1) subtitle.push(`• ${t('devices.containers', { n: count })}`);
  const running = status === 'running';
  const actions = [
    ...(running
      ? [
          button('restart', 'btn-secondary', 'devices.actions.restart'),
          button('stop', 'btn-secondary', 'devices.actions.stop'),
        ]
      : [button('start', 'btn-primary', 'devices.actions.start')]),
    ...(Array.isArray(app.config_fields) && app.config_fields.length > 0
      ? [button('configure', 'btn-secondary', 'devices.actions.configure')]
      : []),
    button('remove', 'btn-danger', 'devices.actions.remove'),
  ];
  return `
    <div class="card device-management-card" data-solution-id="${escapeHtml(app.solution_id)}" data-container-names="${escapeHtml(names.join(','))}">
      <div class="app-card-header">
        <div class="app-card-heading">
          <h4 class="app-card-title">${escapeHtml(app.solution_name || app.solution_id)}</h4>
          <div class="app-card-subtitle">${escapeHtml(subtitle.join(' '))}</div>
        </div>
        <span class="status-badge ${appBadgeClass(status)}"><span class="status-dot"></span>${escapeHtml(textOr(`devices.docker.containerStatus.${status}`, status))}</span>
      </div>
      ${portsRow(app)}
      ${imageRow(app, names)}
      <div class="app-card-actions">${actions.join('')}</div>
    </div>`;
}

export const gridMarkup = (apps) => `<div class="device-grid">${apps.map(appCard).join('')}</div>`;

const stateMarkup = (icon, titleKey, textKey, classes = '') => `
  <div class="empty-state ${classes}">
    <div class="empty-state-icon">${icon}</div>
    <h3 class="empty-state-title">${escapeHtml(t(titleKey))}</h3>
    <p class="empty-state-text">${escapeHtml(t(textKey))}</p>
  </div>`;

export const listStates = {
  loading: () => '<div class="devices-loading"><div class="spinner spinner-lg"></div></div>',
  connectFirst: () => stateMarkup(deviceIcons.plug, 'devices.connectFirst', 'devices.connectFirstDesc'),
  noApps: () => stateMarkup(deviceIcons.box, 'devices.noManagedApps', 'devices.noManagedAppsDesc'),
  dockerMissing: (stopped = false) =>
    stateMarkup(deviceIcons.alert, 'devices.docker.notAvailable', dockerMissingKey(stopped), 'devices-docker-missing'),
  error: (message) => `
    <div class="empty-state devices-list-error">
      <div class="empty-state-icon text-danger">${deviceIcons.alert}</div>
      <p class="empty-state-text">${escapeHtml(`${t('common.error')}: ${message ?? ''}`)}</p>
    </div>`,
};
