/** Markup pieces shared by every step layout. */
import { escapeHtml } from '../../../core/escape.js';
import { getLocalizedField, t } from '../../../core/i18n.js';
import { resolveAssetUrl } from '../../../core/api/assets.js';
import { renderContentHtml } from '../../../core/content-html.js';
import { webUrl } from '../../../core/links.js';
import { page } from '../state.js';
import { deployIcons } from './icons.js';
import { checkButton, checkable, checklistArea } from './checklist.js';

/** Content HTML of the solution, sanitised and with asset links resolved. */
export const contentHtml = (html) => renderContentHtml(html ?? '', page.solution?.id);

/** @returns {string} an escaped wiring step with `code`, **bold** and [links](url) */
export function inlineMarkup(text) {
  return escapeHtml(text)
    .replace(/`([^`]+)`/g, '<code class="inline-code">$1</code>')
    .replace(/\*\*([^*]+)\*\*/g, '<strong>$1</strong>')
    .replace(/\[([^\]]+)\]\((https?:[^)\s]+)\)/g, '<a href="$2" target="_blank" rel="noopener noreferrer">$1</a>');
}

export function wiringBlock(wiring) {
  if (!wiring) return '';
  const steps = getLocalizedField(wiring, 'steps') ?? wiring.steps ?? [];
  const list = Array.isArray(steps) ? steps : [];
  if (!wiring.image && list.length === 0) return '';
  const image = wiring.image
    ? `<img class="deploy-wiring-image" src="${escapeHtml(resolveAssetUrl(page.solution?.id, wiring.image))}" alt="Wiring diagram">`
    : '';
  const items = list.map((step) => `<li>${inlineMarkup(step)}</li>`).join('');
  return `<div class="deploy-wiring">${image}${items ? `<ol class="deploy-wiring-steps">${items}</ol>` : ''}</div>`;
}

export const instructions = (html) =>
  html ? `<div class="deploy-pre-instructions markdown-content">${contentHtml(html)}</div>` : '';

export function serviceWarning(step) {
  if (!step.ui_traits?.show_service_warning) return '';
  const key = String(step.type ?? '').startsWith('oculet_')
    ? 'deploy.warnings.oculetSwitch'
    : 'deploy.warnings.serviceSwitch';
  return `<div class="deploy-warning">${deployIcons.warning}<span>${escapeHtml(t(key))}</span></div>`;
}

/** The action area; `manual` picks the texts; `buttonOnly` leaves out title and description. */
export function actionArea(step, { manual, buttonOnly = false } = {}) {
  const id = escapeHtml(step.id);
  const label = manual ? t('deploy.actions.markDone') : t('deploy.actions.deploy');
  const deployButton = `<button type="button" id="deploy-btn-${id}" class="btn btn-primary deploy-action-btn" data-device-id="${id}">${escapeHtml(label)}</button>`;
  const button =
    !manual && checkable(step)
      ? `<div class="deploy-action-buttons">${deployButton}${checkButton(id)}</div>${checklistArea(id)}`
      : deployButton;
  if (buttonOnly) return `<div class="deploy-action-area">${button}</div>`;
  return `
    <div class="deploy-action-area">
      <div class="deploy-action-title">${manual ? deployIcons.hand : deployIcons.rocket}<span>${escapeHtml(t(manual ? 'deploy.actions.manual' : 'deploy.actions.auto'))}</span></div>
      <p class="deploy-action-desc">${escapeHtml(t(manual ? 'deploy.actions.manualDesc' : 'deploy.actions.autoDesc'))}</p>
      ${button}
    </div>`;
}

export function notesBlock(className, html, stepId) {
  return `<div class="${className}" data-device-id="${escapeHtml(stepId)}"${html ? '' : ' hidden'}>${html ? contentHtml(html) : ''}</div>`;
}

export function logArea(stepId) {
  const id = escapeHtml(stepId);
  return `
    <div id="logs-${id}" class="deploy-logs">
      <div id="progress-${id}" class="deploy-progress" hidden>
        <div class="deploy-progress-head"><span id="progress-step-${id}" class="deploy-progress-step"></span><span id="progress-value-${id}" class="deploy-progress-value">0%</span></div>
        <div class="deploy-progress-bar"><div id="progress-fill-${id}" class="deploy-progress-fill" style="width:0%"></div></div>
        <div id="progress-message-${id}" class="deploy-progress-message"></div>
      </div>
      <button type="button" id="logs-toggle-${id}" class="deploy-logs-toggle" data-device-id="${id}">
        <span>${escapeHtml(t('deploy.logs.title'))}</span>
        <span id="logs-count-${id}" class="deploy-logs-count">0</span>
        <span id="logs-chevron-${id}" class="deploy-logs-chevron">${deployIcons.chevron}</span>
      </button>
      <div id="logs-panel-${id}" class="deploy-logs-panel">
        <label class="deploy-logs-detailed"><input type="checkbox" id="detailed-logs-${id}" class="detailed-logs-switch"${page.detailedLogs ? ' checked' : ''}> ${escapeHtml(t('deploy.logs.detailed'))}</label>
        <div id="logs-viewer-${id}" class="deploy-logs-viewer"><div class="deploy-logs-empty">${escapeHtml(t('deploy.logs.empty'))}</div></div>
      </div>
    </div>`;
}

export const stepTitle = (step) =>
  getLocalizedField(step.section ?? {}, 'title') || getLocalizedField(step, 'name') || step.id;

/** Whether an address is a web address (only those are handed to the system's browser). */
export const isWebAddress = (url) => webUrl(url) !== null;
