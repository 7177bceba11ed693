/**
 * The settings card of the assistants connected over MCP: where they connect and the log
 * of their recent tool calls (secrets arrive masked from the service).
 */
import { mcpApi } from '../../core/api/mcp.js';
import { getApiBase } from '../../core/backend.js';
import { localDateTime } from '../../core/dates.js';
import { escapeHtml } from '../../core/escape.js';
import { t } from '../../core/i18n.js';

const OUTCOMES = ['ok', 'error', 'denied', 'timeout'];
const MAX_ARGUMENT_TEXT = 200;

/** The /mcp address next to the API's, absolute in both modes. */
export function mcpEndpoint(apiBase = getApiBase(), origin = window.location.origin) {
  return new URL(apiBase.replace(/\/api$/, '/mcp'), origin).href;
}

function argumentsText(args) {
  const text = JSON.stringify(args ?? {});
  return text.length > MAX_ARGUMENT_TEXT ? `${text.slice(0, MAX_ARGUMENT_TEXT)}…` : text;
}

function outcomeText(call) {
  const label = OUTCOMES.includes(call.outcome) ? t(`mcp.outcome.${call.outcome}`) : call.outcome;
  return call.detail ? `${label}: ${call.detail}` : label;
}

/** @param {Array<object>} calls */
export function activityTableHtml(calls) {
  if (calls.length === 0) return `<p class="text-sm text-text-muted">${escapeHtml(t('mcp.activityEmpty'))}</p>`;
  const head = ['colTime', 'colClient', 'colTool', 'colArguments', 'colOutcome']
    .map((key) => `<th scope="col">${escapeHtml(t(`mcp.${key}`))}</th>`)
    .join('');
  const rows = calls
    .map(
      (call) => `<tr class="mcp-call mcp-call-${escapeHtml(call.outcome)}">
        <td>${escapeHtml(localDateTime(call.time))}</td>
        <td>${escapeHtml(call.client)}</td>
        <td><code>${escapeHtml(call.tool)}</code></td>
        <td><code class="mcp-call-args">${escapeHtml(argumentsText(call.arguments))}</code></td>
        <td>${escapeHtml(outcomeText(call))}</td>
      </tr>`,
    )
    .join('');
  return `<table class="mcp-activity-table text-sm"><thead><tr>${head}</tr></thead><tbody>${rows}</tbody></table>`;
}

async function loadActivity(list) {
  try {
    const calls = await mcpApi.activity();
    if (list.isConnected) list.innerHTML = activityTableHtml(Array.isArray(calls) ? calls : []);
  } catch (err) {
    if (list.isConnected)
      list.innerHTML = `<p class="text-sm text-danger">${escapeHtml(`${t('mcp.loadFailed')}: ${err.message}`)}</p>`;
  }
}

/** Adds the card at the end of the settings page and loads the log. */
export function renderMcpActivityCard(root) {
  const page = root.querySelector('.settings-page');
  if (!page) return;
  const card = document.createElement('div');
  card.className = 'device-card settings-card';
  card.id = 'mcp-activity-card';
  card.innerHTML = `
    <div class="settings-card-header flex items-center justify-between gap-3">
      <h2 class="card-title">${escapeHtml(t('mcp.activityTitle'))}</h2>
      <button type="button" id="mcp-activity-refresh" class="btn btn-secondary">${escapeHtml(t('mcp.refresh'))}</button>
    </div>
    <p class="text-sm text-text-secondary">${escapeHtml(t('mcp.activityDescription'))}
      <code id="mcp-endpoint">${escapeHtml(mcpEndpoint())}</code></p>
    <div id="mcp-activity-list" class="mcp-activity-list mt-2"></div>`;
  page.appendChild(card);
  const list = card.querySelector('#mcp-activity-list');
  card.querySelector('#mcp-activity-refresh').addEventListener('click', () => loadActivity(list));
  loadActivity(list);
}
