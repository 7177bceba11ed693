/** Markup of the deployments page: counters, single, group and child cards, step lists. */
import { producedValuesList } from '../../components/produced-values.js';
import { escapeHtml } from '../../core/escape.js';
import { localDate, localDateTime, localTime } from '../../core/dates.js';
import { t, textOr } from '../../core/i18n.js';
import { deploymentBadgeClass, groupElementId } from './history-rules.js';
import { historyIcons } from './icons.js';

export function pageMarkup() {
  const counter = (id, key, tone) => `
    <div class="card deployments-stat">
      <div class="deployments-stat-label">${escapeHtml(t(key))}</div>
      <div class="deployments-stat-value ${tone}" id="${id}">-</div>
    </div>`;
  return `
    <div class="page-header">
      <h2 class="page-title">${escapeHtml(t('deployments.title'))}</h2>
    </div>
    <div class="deployments-stats">
      ${counter('stat-total', 'deployments.stats.total', 'text-text-primary')}
      ${counter('stat-success', 'deployments.stats.success', 'text-success')}
      ${counter('stat-failed', 'deployments.stats.failed', 'text-danger')}
    </div>
    <div id="deployments-list"><div class="deployments-loading"><div class="spinner spinner-lg"></div></div></div>`;
}

export const emptyMarkup = () => `
  <div class="empty-state deployments-empty">
    <div class="empty-state-icon">${historyIcons.history}</div>
    <h3 class="empty-state-title">${escapeHtml(t('deployments.empty'))}</h3>
    <p class="empty-state-text">${escapeHtml(t('deployments.emptyDescription'))}</p>
  </div>`;

const STEP_ICONS = {
  completed: `<span class="step-icon text-success">${historyIcons.check}</span>`,
  failed: `<span class="step-icon text-danger">${historyIcons.cross}</span>`,
  running: '<span class="step-icon"><span class="spinner spinner-sm"></span></span>',
  skipped: `<span class="step-icon text-text-muted">${historyIcons.arrowRight}</span>`,
};
const PENDING_STEP_ICON = `<span class="step-icon text-text-muted">${historyIcons.circle}</span>`;

const storedName = (record, step) => step?.name ?? step?.id ?? '';

function stepList(record, stepName) {
  const rows = record.steps
    .map((step) => {
      const status = String(step?.status ?? 'pending');
      return `
        <div class="step-item ${escapeHtml(status)}">
          ${STEP_ICONS[status] ?? PENDING_STEP_ICON}
          <span class="step-name">${escapeHtml(stepName(record, step))}</span>
          <span class="step-status-label">${escapeHtml(textOr(`deployments.steps.${status}`, status))}</span>
        </div>${producedValuesList(step?.outputs)}`;
    })
    .join('');
  return `<div class="deployment-steps" id="steps-${escapeHtml(record.id)}" style="display: none">${rows}</div>`;
}

const hasSteps = (record) => Array.isArray(record.steps) && record.steps.length > 0;

const runningMark = (status) =>
  status === 'running' || status === 'pending'
    ? '<span class="spinner spinner-sm deployment-running-mark"></span>'
    : '';
const activeClass = (status) => (status === 'running' || status === 'pending' ? ' deployment-active' : '');

/** Progress, badge, chevron and delete button shared by single and child cards. */
function recordControls(record, badgeSize) {
  const steps = hasSteps(record);
  const done = steps ? record.steps.filter((s) => s?.status === 'completed').length : 0;
  const deleteLabel = escapeHtml(t('devices.actions.delete'));
  return `
    <div class="deployment-record-controls">
      ${steps ? `<span class="deployment-progress">${done}/${record.steps.length}</span>` : ''}
      <span class="${['status-badge', badgeSize, deploymentBadgeClass(record.status)].filter(Boolean).join(' ')}">${runningMark(record.status)}${escapeHtml(textOr(`deployments.status.${record.status}`, record.status))}</span>
      ${steps ? `<button type="button" class="btn btn-ghost btn-icon deployment-record-expand" aria-controls="steps-${escapeHtml(record.id)}" aria-expanded="false" aria-label="${escapeHtml(t('a11y.showSteps'))}">${historyIcons.chevronDown}</button>` : ''}
      <button type="button" class="btn btn-ghost btn-icon deployment-record-delete" title="${deleteLabel}" aria-label="${deleteLabel}">${historyIcons.trash}</button>
    </div>`;
}

const deviceLabel = (record) =>
  record.device_id ? `<span class="deployment-device">${escapeHtml(record.device_id)}</span>` : '';

function singleCard(record, stepName) {
  return `
    <div class="card deployment-record-card${activeClass(record.status)}" data-deployment-id="${escapeHtml(record.id)}">
      <div class="deployment-record-row">
        <div class="deployment-record-info">
          <div class="deployment-record-title">${escapeHtml(record.solution_name)}</div>
          <div class="deployment-record-meta">${deviceLabel(record)}<span>${escapeHtml(localDateTime(record.started_at))}</span></div>
        </div>
        ${recordControls(record, '')}
      </div>
      ${hasSteps(record) ? stepList(record, stepName) : ''}
    </div>`;
}

function childCard(record, stepName) {
  return `
    <div class="deployment-child-card${activeClass(record.status)}" data-deployment-id="${escapeHtml(record.id)}">
      <div class="deployment-record-row">
        <div class="deployment-record-meta">${deviceLabel(record)}<span>${escapeHtml(localTime(record.started_at))}</span></div>
        ${recordControls(record, 'status-badge-sm')}
      </div>
      ${hasSteps(record) ? stepList(record, stepName) : ''}
    </div>`;
}

function groupCard(group, stepName) {
  const id = escapeHtml(groupElementId(group.solution_id, group.day));
  const failed = String(t('deployments.stats.failed')).toLowerCase();
  const failedText = group.failedCount > 0 ? ` (${group.failedCount} ${failed})` : '';
  const date = localDate(group.records[0]?.started_at);
  return `
    <div class="card deployment-record-card deployment-group${activeClass(group.status)}" data-group-id="${id}">
      <div class="deployment-record-row">
        <div class="deployment-record-info">
          <div class="deployment-record-title">${escapeHtml(group.solution_name)}</div>
          <div class="deployment-record-meta">
            <span class="deployment-group-count">${escapeHtml(t('deployments.times', { totalCount: group.totalCount }))}${escapeHtml(failedText)}</span>
            <span>${escapeHtml(date)}</span>
          </div>
        </div>
        <div class="deployment-record-controls">
          <span class="status-badge ${deploymentBadgeClass(group.status)}">${runningMark(group.status)}${group.successCount}/${group.totalCount}</span>
          <button type="button" class="btn btn-ghost btn-icon deployment-group-expand" aria-controls="${id}" aria-expanded="false" aria-label="${escapeHtml(t('a11y.showRuns', { name: group.solution_name }))}">${historyIcons.chevronDown}</button>
        </div>
      </div>
      <div class="deployment-group-children" id="${id}" style="display: none">${group.records.map((record) => childCard(record, stepName)).join('')}</div>
    </div>`;
}

/**
 * @param {ReturnType<import('./history-rules.js').groupDeployments>} items
 * @param {(record: object, step: object) => string} [stepName] a step's shown name
 */
export function recordsMarkup(items, stepName = storedName) {
  const cards = items
    .map((item) => (item.kind === 'group' ? groupCard(item, stepName) : singleCard(item.record, stepName)))
    .join('');
  return `<div class="deployment-records">${cards}</div>`;
}
