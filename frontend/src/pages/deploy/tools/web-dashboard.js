/**
 * The `web-dashboard` tool: the address of a dashboard a deployment started, to copy or
 * open, opened in the system browser by itself once the serving deployment completed.
 */
import { escapeHtml } from '../../../core/escape.js';
import { t } from '../../../core/i18n.js';
import { copyToClipboard, openExternal } from '../../../core/shell-bridge.js';
import { stepRenderers } from '../registry.js';
import { onStepCompleted } from '../log-stream.js';
import { markDeviceComplete } from '../step-status.js';
import { fillTemplate } from '../rules/templates.js';
import { definitionSteps, findStep, page, visibleSteps } from '../state.js';
import { isWebAddress } from '../view/common.js';
import { priorValuesFor } from '../view/layouts.js';
import { attr, byId } from '../../../core/dom.js';

const GATING_TYPES = new Set(['docker_deploy', 'docker_local', 'docker_remote']);
const PLACEHOLDER = /\{\{[^}]*\}\}/;
const AUTO_OPEN_DELAY_MS = 300;
const COPIED_MS = 1500;

/** Addresses already opened by themselves in this page load, as `{stepId}::{url}`. */
const autoOpened = new Set();
/** Pending automatic openings by step id, so that cleanup can cancel them. */
const pendingOpens = new Map();

/** @returns {{address: string, resolved: boolean}} the step's dashboard address */
export function dashboardAddress(step) {
  const template = step.config?.web_dashboard?.url ?? '';
  const prior = priorValuesFor(step.id);
  let address = fillTemplate(String(template), prior);
  if (PLACEHOLDER.test(address) && step.user_inputs?.length) {
    // Inputs with a default template stand in for values no earlier step provided.
    const derived = {};
    for (const input of step.user_inputs) {
      if (!input.default_template) continue;
      const filled = fillTemplate(input.default_template, prior);
      if (filled && filled !== input.default_template) derived[input.id] = filled;
    }
    address = fillTemplate(address, { ...prior, ...derived });
  }
  // Only a web address is ever opened: a solution could name any scheme (file:, custom).
  const resolved = address !== '' && !PLACEHOLDER.test(address) && isWebAddress(address);
  return { address, resolved };
}

/**
 * The step whose deployment serves the dashboard: the nearest earlier Docker step, else
 * the first other one. Steps the selected preset hides never run, so only shown ones count.
 */
export function gatingStep(stepId) {
  const shown = visibleSteps();
  const steps = shown.some((step) => step.id === stepId) ? shown : definitionSteps();
  const index = steps.findIndex((step) => step.id === stepId);
  for (let at = index - 1; at >= 0; at -= 1) if (GATING_TYPES.has(steps[at].type)) return steps[at];
  return steps.find((step) => step.id !== stepId && GATING_TYPES.has(step.type)) ?? null;
}

/** Open once the serving step completed in this visit, or in an earlier one it has not been run again since. */
export function gateOpen(stepId) {
  const gate = gatingStep(stepId);
  if (!gate) return true;
  const state = page.stepStates.get(gate.id);
  return state?.deploymentStatus === 'completed' || (Boolean(state?.previousRun) && !state.deploymentStatus);
}

function dashboardBlock(step) {
  const id = attr(step.id);
  const { address, resolved } = dashboardAddress(step);
  const open = gateOpen(step.id);
  return `
    <div id="web-dashboard-${id}" class="web-dashboard" data-device-id="${id}">
      <label class="web-dashboard-label" for="web-dashboard-url-${id}">${escapeHtml(t('webDashboard.urlLabel'))}</label>
      <div class="web-dashboard-row">
        <input type="text" id="web-dashboard-url-${id}" class="form-input web-dashboard-url" readonly value="${resolved ? attr(address) : ''}" placeholder="${attr(t('webDashboard.notReady'))}">
        <button type="button" id="web-dashboard-copy-${id}" class="btn btn-secondary"${resolved ? '' : ' disabled'}>${escapeHtml(t('webDashboard.copy'))}</button>
        <button type="button" id="web-dashboard-open-${id}" class="btn btn-primary"${resolved && open ? '' : ' disabled'}>${escapeHtml(t('webDashboard.open'))}</button>
      </div>
      <p class="web-dashboard-hint">${escapeHtml(t('webDashboard.hint'))}</p>
      ${open ? '' : `<p class="web-dashboard-gate-hint">${escapeHtml(t('webDashboard.gateHint'))}</p>`}
    </div>`;
}

async function copyAddress(stepId, button) {
  const step = findStep(stepId);
  const { address, resolved } = step ? dashboardAddress(step) : { resolved: false };
  if (!resolved) return;
  if (!(await copyToClipboard(address))) {
    byId(`web-dashboard-url-${stepId}`)?.select();
    return;
  }
  button.textContent = t('webDashboard.copied');
  setTimeout(() => {
    button.textContent = t('webDashboard.copy');
  }, COPIED_MS);
}

function openDashboard(stepId) {
  const step = findStep(stepId);
  if (!step) return;
  const { address, resolved } = dashboardAddress(step);
  if (resolved && gateOpen(stepId)) openExternal(address);
}

export const webDashboardRenderer = {
  render(step, state, descriptionHtml) {
    const description = descriptionHtml
      ? `<div class="deploy-pre-instructions markdown-content">${descriptionHtml}</div>`
      : '';
    return `${description}${dashboardBlock(step)}`;
  },

  init(stepId) {
    // Assigned rather than added: a redrawn or re-initialised block keeps one handler each.
    const copy = byId(`web-dashboard-copy-${stepId}`);
    if (copy) copy.onclick = () => copyAddress(stepId, copy);
    const open = byId(`web-dashboard-open-${stepId}`);
    if (open) open.onclick = () => openDashboard(stepId);
  },

  deploy(stepId, onDone) {
    markDeviceComplete(stepId, onDone);
  },

  cleanup(stepId) {
    clearTimeout(pendingOpens.get(stepId));
    pendingOpens.delete(stepId);
    for (const key of [...autoOpened]) if (key.startsWith(`${stepId}::`)) autoOpened.delete(key);
  },
};

/**
 * After a step's deployment completed: every dashboard on the page is drawn again from
 * the current state, and one that became reachable opens once.
 */
export function refreshWebDashboards() {
  for (const block of document.querySelectorAll('.web-dashboard[data-device-id]')) {
    const stepId = block.dataset.deviceId;
    const step = findStep(stepId);
    if (!step) continue;
    block.outerHTML = dashboardBlock(step);
    webDashboardRenderer.init(stepId);
    const { address, resolved } = dashboardAddress(step);
    const key = `${stepId}::${address}`;
    if (!resolved || !gateOpen(stepId) || autoOpened.has(key)) continue;
    autoOpened.add(key);
    pendingOpens.set(
      stepId,
      setTimeout(() => {
        pendingOpens.delete(stepId);
        openExternal(address);
      }, AUTO_OPEN_DELAY_MS),
    );
  }
}

if (!stepRenderers.get('web-dashboard')) {
  stepRenderers.register('web-dashboard', webDashboardRenderer);
  onStepCompleted(() => refreshWebDashboards());
}
