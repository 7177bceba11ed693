/**
 * The pre-deploy check's markup: the Check button beside Deploy and the checklist it
 * fills, one row per check with its state, what was found and, for a failure, the fix
 * (and the Docker fix-up where one applies).
 */
import { escapeHtml } from '../../../core/escape.js';
import { t } from '../../../core/i18n.js';

/** Step types the backend carries out, and so can check. */
const CHECKABLE_TYPES = new Set(['script', 'docker_local', 'docker_remote', 'docker_deploy']);

const MARKS = { passed: '✓', failed: '✗', skipped: '–' };

/** @returns {boolean} whether a step gets a Check button */
export const checkable = (step) => CHECKABLE_TYPES.has(step?.type);

export const checkButton = (id) =>
  `<button type="button" id="check-btn-${id}" class="btn btn-secondary deploy-check-btn" data-device-id="${id}">${escapeHtml(t('deploy.check.action'))}</button>`;

export const checklistArea = (id) =>
  `<div id="checklist-${id}" class="deploy-checklist" aria-live="polite" hidden></div>`;

/** The values a check's texts name, as text (lists joined). */
function textParams(params = {}) {
  const out = {};
  for (const [name, value] of Object.entries(params))
    out[name] = Array.isArray(value) ? value.join(', ') : String(value);
  return out;
}

function label(key, fallback, params) {
  const text = t(key, params);
  return text === key ? fallback : text;
}

function checkRow(stepId, check) {
  const params = textParams(check.params);
  const status = MARKS[check.status] ? check.status : 'skipped';
  let fix = '';
  if (status === 'failed') {
    const advice = label(`deploy.check.fixes.${check.id}`, check.fix, params);
    const dockerFix = check.fix_action
      ? ` <button type="button" class="btn btn-link deploy-check-docker-fix" data-device-id="${escapeHtml(stepId)}" data-fix-action="${escapeHtml(check.fix_action)}" data-message="${escapeHtml(check.message)}">${escapeHtml(t('deploy.check.openDockerFix'))}</button>`
      : '';
    fix = `<div class="deploy-check-fix"><strong>${escapeHtml(t('deploy.check.fixLabel'))}:</strong> ${escapeHtml(advice)}${dockerFix}</div>`;
  }
  return `
    <li class="deploy-check-item ${status}" data-check-id="${escapeHtml(check.id)}">
      <span class="deploy-check-mark" aria-label="${escapeHtml(t(`deploy.check.status.${status}`))}">${MARKS[status]}</span>
      <div class="deploy-check-body">
        <div class="deploy-check-title">${escapeHtml(label(`deploy.check.items.${check.id}`, check.id, params))}</div>
        <div class="deploy-check-message">${escapeHtml(check.message)}</div>
        ${fix}
      </div>
    </li>`;
}

/**
 * @param {string} stepId
 * @param {{ok: boolean, checks: object[]}} report the step's entry of the check answer
 */
export function checklistMarkup(stepId, report) {
  const summary = report.ok ? t('deploy.check.allPassed') : t('deploy.check.someFailed');
  return `
    <div class="deploy-checklist-head ${report.ok ? 'passed' : 'failed'}">${escapeHtml(t('deploy.check.title'))}: ${escapeHtml(summary)}</div>
    <ul class="deploy-checklist-items">${report.checks.map((check) => checkRow(stepId, check)).join('')}</ul>`;
}
