/**
 * The "Data Details" block of a step: how to reach what the step produces (MQTT topic,
 * WebSocket, HTTP, HTTP stream) as ready-to-copy commands filled with the page's inputs.
 */
import { escapeHtml } from '../../../core/escape.js';
import { getLocalizedField, t } from '../../../core/i18n.js';
import { copyToClipboard } from '../../../core/shell-bridge.js';
import { fillTemplate } from '../rules/templates.js';
import { deployIcons } from '../view/icons.js';
import { attr } from '../../../core/dom.js';

const REFRESHED_MS = 500;
const COPIED_MS = 2000;
const TEMPLATE_FIELDS = ['broker', 'port', 'topic', 'url', 'method'];
const STREAM_BADGES = { 'text/event-stream': 'SSE', 'audio/pcm': 'PCM Audio' };

/** @returns {object} the channel's raw fields with their defaults */
function channelFields(channel) {
  return {
    broker: channel.broker ?? '',
    port: channel.port ?? '1883',
    topic: channel.topic ?? '',
    url: channel.url ?? '',
    method: channel.method ?? 'GET',
  };
}

/** @returns {string} the command that reaches a channel of the given type */
export function channelCommand(type, fields) {
  const method = String(fields.method || 'GET').toUpperCase();
  switch (type) {
    case 'mqtt':
      return `mosquitto_sub -h ${fields.broker} -p ${fields.port} -t "${fields.topic}"`;
    case 'websocket':
      return fields.url;
    case 'http':
      return method === 'GET' ? `curl ${fields.url}` : `curl -X ${method} ${fields.url}`;
    case 'http_stream':
      return method === 'GET' ? `curl --no-buffer ${fields.url}` : `curl --no-buffer -X ${method} ${fields.url}`;
    default:
      return '';
  }
}

const value = (role, text) => `<code class="dc-val-${role}">${escapeHtml(text)}</code>`;

const labelled = (key, role, text) =>
  `<div class="data-channel-field"><span class="data-channel-label">${escapeHtml(t(key))}:</span> ${value(role, text)}</div>`;

const copyIcon =
  '<svg width="16" height="16" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"><rect x="9" y="9" width="13" height="13" rx="2"/><path d="M5 15H4a2 2 0 0 1-2-2V4a2 2 0 0 1 2-2h9a2 2 0 0 1 2 2v1"/></svg>';

function commandRow(command) {
  return `
    <div class="data-channel-command">
      ${value('cmd', command)}
      <button type="button" class="data-channel-refresh-btn" title="${attr(t('dataViewer.refresh'))}">${deployIcons.refresh}</button>
      <button type="button" class="data-channel-copy-btn" data-copy-text="${attr(command)}" title="${attr(t('dataViewer.copy'))}">${copyIcon}</button>
    </div>`;
}

function liveArea(stepId, index) {
  return `
    <div id="data-channel-live-${attr(stepId)}-${index}" class="data-channel-live">
      <span class="data-channel-label">${escapeHtml(t('dataViewer.liveData'))}</span>
      <pre id="data-channel-output-${attr(stepId)}-${index}" class="data-channel-output" tabindex="0"></pre>
    </div>`;
}

function channelBody(type, fields, stepId, index) {
  const command = channelCommand(type, fields);
  const method = `<span class="data-channel-badge method">${escapeHtml(String(fields.method || 'GET').toUpperCase())}</span>`;
  switch (type) {
    case 'mqtt':
      return `${labelled('dataViewer.broker', 'broker', fields.broker)}${labelled('dataViewer.port', 'port', fields.port)}${labelled('dataViewer.topic', 'topic', fields.topic)}${commandRow(command)}${liveArea(stepId, index)}`;
    case 'websocket':
      return `${commandRow(command)}${liveArea(stepId, index)}`;
    default:
      return `<div class="data-channel-field">${method} ${value('url', fields.url)}</div>${commandRow(command)}`;
  }
}

function streamBadge(channel) {
  const text = STREAM_BADGES[channel.content_type] ?? t('dataViewer.stream');
  return `<span class="data-channel-badge stream">${escapeHtml(text)}</span>`;
}

function channelCard(channel, stepId, index) {
  const type = channel?.type;
  if (!['mqtt', 'websocket', 'http', 'http_stream'].includes(type)) return '';
  const fields = channelFields(channel);
  const templates = TEMPLATE_FIELDS.filter((name) => channel[name] !== undefined)
    .map((name) => ` data-tpl-${name}="${attr(channel[name])}"`)
    .join('');
  const description = getLocalizedField(channel, 'description');
  return `
    <div class="data-channel-card" data-channel-type="${attr(type)}"${templates}${type === 'http_stream' ? ' data-stream="true"' : ''}>
      <div class="data-channel-head">
        <span class="data-channel-title">${escapeHtml(getLocalizedField(channel, 'name') || type.toUpperCase())}</span>
        ${type === 'http_stream' ? streamBadge(channel) : ''}
      </div>
      ${description ? `<p class="data-channel-desc">${escapeHtml(description)}</p>` : ''}
      ${channelBody(type, fields, stepId, index)}
    </div>`;
}

/** @returns {string} the step's "Data Details" block, empty when it declares no channels */
export function dataChannelsBlock(step) {
  const channels = Array.isArray(step.data_channels) ? step.data_channels : [];
  if (channels.length === 0) return '';
  const id = attr(step.id);
  const cards = channels.map((channel, index) => channelCard(channel, step.id, index)).join('');
  return `
    <div class="deploy-data-channels" data-device-id="${id}">
      <div class="data-channels-header" data-device-id="${id}" role="button" tabindex="0" aria-expanded="false" aria-controls="data-channels-body-${id}">
        <span>${escapeHtml(t('dataViewer.title'))}</span>
        <span class="data-channels-chevron">${deployIcons.chevron}</span>
      </div>
      <div id="data-channels-body-${id}" class="data-channels-body">${cards}</div>
    </div>`;
}

/**
 * The values typed into the page, by input id: `input-{stepId}-{inputId}` and
 * `preview-input-{stepId}-{inputId}` give `inputId`; later fields win.
 */
export function pageInputMap(root = document) {
  const values = {};
  for (const field of root.querySelectorAll('[id^="input-"], [id^="preview-input-"]')) {
    const text = field.value;
    if (typeof text !== 'string' || text === '') continue;
    const prefix = field.id.startsWith('preview-input-') ? 'preview-input-' : 'input-';
    const rest = field.id.slice(prefix.length);
    const hyphen = rest.indexOf('-');
    if (hyphen < 0) continue;
    values[rest.slice(hyphen + 1)] = text;
  }
  return values;
}

function flash(element, className, ms, then) {
  element.classList.add(className);
  setTimeout(() => {
    element.classList.remove(className);
    then?.();
  }, ms);
}

/** Fills a card's stored templates with the page's current inputs. */
function refreshCard(button) {
  const card = button.closest('.data-channel-card');
  if (!card) return;
  const inputs = pageInputMap();
  const filled = {};
  for (const name of TEMPLATE_FIELDS) {
    const raw = card.getAttribute(`data-tpl-${name}`);
    filled[name] = raw === null ? undefined : fillTemplate(raw, inputs);
  }
  const fields = channelFields(filled);
  for (const name of ['broker', 'port', 'topic', 'url']) {
    const holder = card.querySelector(`.dc-val-${name}`);
    if (holder) holder.textContent = fields[name];
  }
  const command = channelCommand(card.dataset.channelType, fields);
  const commandHolder = card.querySelector('.dc-val-cmd');
  if (commandHolder) commandHolder.textContent = command;
  card.querySelector('.data-channel-copy-btn')?.setAttribute('data-copy-text', command);
  flash(button, 'copied', REFRESHED_MS);
}

async function copyCommand(button) {
  if (!(await copyToClipboard(button.dataset.copyText ?? ''))) return;
  const title = button.getAttribute('title');
  button.setAttribute('title', t('dataViewer.copied'));
  flash(button, 'copied', COPIED_MS, () => button.setAttribute('title', title ?? t('dataViewer.copy')));
}

function onDocumentClick(event) {
  const target = event.target instanceof Element ? event.target : null;
  if (!target) return;
  const header = target.closest('.data-channels-header');
  if (header) {
    const expanded = header.classList.toggle('expanded');
    header.setAttribute('aria-expanded', String(expanded));
    document.getElementById(`data-channels-body-${header.dataset.deviceId}`)?.classList.toggle('expanded', expanded);
    return;
  }
  const refresh = target.closest('.data-channel-refresh-btn');
  const copy = target.closest('.data-channel-copy-btn');
  if (!refresh && !copy) return;
  event.preventDefault();
  event.stopPropagation();
  if (refresh) refreshCard(refresh);
  else copyCommand(copy);
}

let clicksInstalled = false;

/** Installs the one document-wide click handler of every data viewer (once per page load). */
export function installDataViewerClicks() {
  if (clicksInstalled) return;
  clicksInstalled = true;
  document.addEventListener('click', onDocumentClick);
}
