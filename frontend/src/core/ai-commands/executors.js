/**
 * What each command of the AI command bridge does on the page. Every element an executor
 * touches is highlighted, so that the user can follow what the assistant does.
 */
import { findByIdPrefix, findElement, findField } from './element-lookup.js';

export const HIGHLIGHT_CLASS = 'ai-command-highlight';
const LOG = '[AI Command]';

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** Highlights `el` for `ms`, without waiting. */
function flash(el, ms) {
  el.classList.add(HIGHLIGHT_CLASS);
  setTimeout(() => el.classList.remove(HIGHLIGHT_CLASS), ms);
}

/**
 * @param {string} formId
 * @param {Record<string, unknown>} values
 * @param {number} [animateDelay] seconds between fields
 */
export async function executeFillForm(formId, values, animateDelay = 0.1) {
  const form = findElement(formId);
  if (!form) {
    console.warn(`${LOG} Form not found: ${formId}`);
    return;
  }
  const entries = Object.entries(values);
  for (const [index, [key, value]] of entries.entries()) {
    const field = findField(form, key);
    if (!field) continue;
    flash(field, 500);
    field.value = value;
    field.dispatchEvent(new Event('input', { bubbles: true }));
    field.dispatchEvent(new Event('change', { bubbles: true }));
    if (animateDelay > 0 && index < entries.length - 1) await sleep(animateDelay * 1000);
  }
}

/**
 * @param {string} buttonId
 * @param {number} [highlightDuration] seconds
 */
export async function executeClickButton(buttonId, highlightDuration = 0.5) {
  const button = findElement(buttonId);
  if (!button) {
    console.warn(`${LOG} Button not found: ${buttonId}`);
    return;
  }
  button.classList.add(HIGHLIGHT_CLASS);
  await sleep(highlightDuration * 1000);
  button.classList.remove(HIGHLIGHT_CLASS);
  button.click();
}

/** @param {string} presetId */
export async function executeSelectPreset(presetId) {
  const button = [...document.querySelectorAll('.deploy-preset-btn')].find((el) => el.dataset.presetId === presetId);
  if (!button) {
    console.warn(`${LOG} Preset button not found: ${presetId}`);
    return;
  }
  button.classList.add(HIGHLIGHT_CLASS);
  await sleep(300);
  button.classList.remove(HIGHLIGHT_CLASS);
  button.click();
}

/** @param {() => Promise<void>} detectDevices the deploy page's detection */
export async function executeDetectDevices(detectDevices) {
  const button = findByIdPrefix(['detect-btn-', 'scan-mdns-']);
  if (button) {
    button.classList.add(HIGHLIGHT_CLASS);
    await sleep(300);
    button.classList.remove(HIGHLIGHT_CLASS);
    button.click();
    return;
  }
  try {
    await detectDevices();
  } catch {
    console.warn(`${LOG} Device detection not available on current page`);
  }
}

/**
 * @param {{solutionId: string, presetId?: string, connections?: Record<string, object>}} request
 * @param {(route: string, params: object) => unknown} navigate
 */
export async function executeStartDeploy({ solutionId, presetId, connections }, navigate) {
  const params = { id: solutionId };
  if (presetId) params.preset = presetId;
  navigate('deploy', params);
  await sleep(1000);
  if (presetId) {
    await executeSelectPreset(presetId);
    await sleep(500);
  }
  if (connections) {
    await sleep(500);
    for (const [key, connection] of Object.entries(connections)) {
      const port = connection?.port;
      await executeFillForm(
        `device-form-${key}`,
        {
          [`ssh-host-${key}`]: connection?.host,
          [`ssh-port-${key}`]: port === undefined || port === null || port === '' ? '22' : port,
          [`ssh-user-${key}`]: connection?.username,
          [`ssh-pass-${key}`]: connection?.password,
        },
        0.05,
      );
    }
  }
  const deployButton = findByIdPrefix(['deploy-btn-']);
  if (!deployButton) {
    console.warn(`${LOG} Deploy button not found`);
    return;
  }
  await sleep(500);
  await executeClickButton(deployButton.id, 0.5);
}
