/** The `http-debug` tool: configured requests to a deployed service, run one by one or all. */
import { deviceRelayApi } from '../../../core/api.js';
import { attr, byId } from '../../../core/dom.js';
import { escapeHtml } from '../../../core/escape.js';
import { getLocalizedField, t } from '../../../core/i18n.js';
import { stepRenderers } from '../registry.js';
import { fillTemplate } from '../rules/templates.js';
import { findStep } from '../state.js';
import { markDeviceComplete } from '../step-status.js';
import { parseJson, storedInputValues, toolFrame } from './tool-frame.js';

const PROXY_TIMEOUT_S = 10;
const CLIENT_TIMEOUT_MS = 30000;

const endpointsOf = (step) => step?.config?.http_debug?.endpoints ?? [];

/** The address an endpoint is sent to, its placeholders filled with the inputs known now. */
const endpointUrl = (stepId, endpoint) => fillTemplate(String(endpoint.url_template ?? ''), storedInputValues(stepId));

function endpointBlock(stepId, endpoint) {
  const method = String(endpoint.method || 'GET').toUpperCase();
  const key = `${stepId}-${endpoint.id}`;
  return `
    <div class="http-debug-endpoint">
      <div class="http-debug-request">
        <span class="http-method ${attr(method.toLowerCase())}">${escapeHtml(method)}</span>
        <code class="http-debug-url">${escapeHtml(endpointUrl(stepId, endpoint))}</code>
        <button type="button" id="http-run-${attr(key)}" class="btn btn-secondary btn-sm" data-endpoint-id="${attr(endpoint.id)}">${escapeHtml(t('httpDebug.run'))}</button>
      </div>
      <div class="http-debug-name">${escapeHtml(getLocalizedField(endpoint, 'name') || endpoint.id)}</div>
      <div id="http-result-${attr(key)}" class="http-debug-result" hidden></div>
    </div>`;
}

/** The body as shown: pretty JSON when it parses, else as it is; the truncation line after. */
export function shownBody(body, truncated) {
  const parsed = parseJson(body);
  const text = parsed === undefined ? body : JSON.stringify(parsed, null, 2);
  return truncated ? `${text}\n... (truncated)` : text;
}

/** The outcome of a proxy answer for an endpoint: `success` or `error`, and the status line. */
export function outcomeOf(answer, endpoint) {
  const expected = endpoint.expected_status ?? 200;
  const success = !answer.error && answer.status_code === expected;
  const status = answer.error ? answer.error : `${answer.status_code} (${answer.elapsed_ms}ms)`;
  return { kind: success ? 'success' : 'error', status };
}

/** Writes the endpoint's address as it stands now into its line; returns it. */
function showUrl(stepId, endpoint) {
  const url = endpointUrl(stepId, endpoint);
  const line = byId(`http-run-${stepId}-${endpoint.id}`)?.parentElement?.querySelector('.http-debug-url');
  if (line) line.textContent = url;
  return url;
}

async function runEndpoint(stepId, endpoint) {
  const button = byId(`http-run-${stepId}-${endpoint.id}`);
  const result = byId(`http-result-${stepId}-${endpoint.id}`);
  if (!result) return;
  if (button) {
    button.disabled = true;
    button.textContent = t('httpDebug.running');
  }
  result.hidden = false;
  result.className = 'http-debug-result';
  result.innerHTML = `<div class="http-debug-status">${escapeHtml(t('httpDebug.sending'))}</div>`;
  // The inputs may have changed since the list was drawn: show what is sent.
  const url = showUrl(stepId, endpoint);
  try {
    const answer = await deviceRelayApi.httpProxy(
      {
        method: String(endpoint.method || 'GET').toUpperCase(),
        url,
        headers: endpoint.headers ?? {},
        body: endpoint.body ?? null,
        timeout: PROXY_TIMEOUT_S,
      },
      CLIENT_TIMEOUT_MS,
    );
    const { kind, status } = outcomeOf(answer, endpoint);
    result.className = `http-debug-result ${kind}`;
    const body = answer.body
      ? `<pre class="http-debug-body">${escapeHtml(shownBody(answer.body, answer.truncated))}</pre>`
      : '';
    result.innerHTML = `<div class="http-debug-status">${escapeHtml(status)}</div>${body}`;
  } catch (error) {
    result.className = 'http-debug-result error';
    result.innerHTML = `<div class="http-debug-error"><strong>${escapeHtml(t('httpDebug.error'))}</strong> ${escapeHtml(error.message)}</div>`;
  } finally {
    if (button) {
      button.disabled = false;
      button.textContent = t('httpDebug.run');
    }
  }
}

async function runAll(stepId) {
  const button = byId(`http-run-all-${stepId}`);
  if (button) {
    button.disabled = true;
    button.textContent = t('httpDebug.runningAll');
  }
  for (const endpoint of endpointsOf(findStep(stepId))) await runEndpoint(stepId, endpoint);
  if (button) {
    button.disabled = false;
    button.textContent = t('httpDebug.runAll');
  }
}

export const httpDebugRenderer = {
  render(step, state, descriptionHtml) {
    const endpoints = endpointsOf(step);
    const id = attr(step.id);
    const body = endpoints.length
      ? `${endpoints.map((endpoint) => endpointBlock(step.id, endpoint)).join('')}
         <button type="button" id="http-run-all-${id}" class="btn btn-primary">${escapeHtml(t('httpDebug.runAll'))}</button>`
      : `<p class="http-debug-empty">${escapeHtml(t('httpDebug.noEndpoints'))}</p>`;
    // Shown as it is in a mode too: always with its action area.
    return toolFrame(step, descriptionHtml, `<div id="http-debug-container-${id}" class="http-debug">${body}</div>`);
  },

  init(stepId) {
    const step = findStep(stepId);
    for (const endpoint of endpointsOf(step)) {
      const button = byId(`http-run-${stepId}-${endpoint.id}`);
      if (button) button.onclick = () => runEndpoint(stepId, endpoint);
      showUrl(stepId, endpoint);
    }
    const all = byId(`http-run-all-${stepId}`);
    if (all) all.onclick = () => runAll(stepId);
  },

  deploy(stepId, onDone) {
    markDeviceComplete(stepId, onDone);
  },

  cleanup() {},
};

if (!stepRenderers.get('http-debug')) stepRenderers.register('http-debug', httpDebugRenderer);
