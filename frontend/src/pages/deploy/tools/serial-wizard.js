/**
 * The `serial-wizard` tool: a terminal on a device's serial port, relayed by the service
 * over the WebSocket /api/serial-wizard/ws, with one-click action buttons; the device can
 * declare the step done (the service sends `step_done`).
 */
import { escapeHtml } from '../../../core/escape.js';
import { getLocalizedField, t } from '../../../core/i18n.js';
import { getWsBase } from '../../../core/backend.js';
import { attr, byId } from '../../../core/dom.js';
import { cssEscape } from '../dom.js';
import { stepRenderers } from '../registry.js';
import { markDeviceComplete } from '../step-status.js';
import { findStep, page } from '../state.js';
import { actionArea } from '../view/common.js';
import { serialPortSelect } from '../view/forms.js';
import { SerialTerminal } from './serial-terminal.js';

const DEFAULT_BAUD = 115200;

/** Per step: `{socket, connected, terminal}`. */
const sessions = new Map();

/** The step's wizard definition: `config.serial_wizard`, else `serial_wizard`. */
export function wizardConfig(step) {
  return step?.config?.serial_wizard ?? step?.serial_wizard ?? {};
}

const wizardBlock = (stepId) => document.querySelector(`.serial-wizard[data-device-id="${cssEscape(stepId)}"]`);
const part = (stepId, role) => wizardBlock(stepId)?.querySelector(`[data-role="${role}"]`);

function setStatus(stepId, text, className = '') {
  const status = part(stepId, 'status');
  if (!status) return;
  status.textContent = text;
  status.className = `serial-wizard-status ${className}`.trim();
}

function setConnected(stepId, connected) {
  const session = sessions.get(stepId);
  if (session) session.connected = connected;
  const button = part(stepId, 'connect');
  if (!button) return;
  button.dataset.connected = connected ? '1' : '0';
  button.textContent = t(connected ? 'serialWizard.disconnect' : 'serialWizard.connect');
}

/** The port of the step the wizard takes its port from: its state's, its connection's or its input's. */
function referencedPort(step) {
  const from = wizardConfig(step).port_from_device;
  if (!from) return '';
  const state = page.stepStates.get(from);
  return state?.port || state?.connection?.port || byId(`input-${from}-port`)?.value || '';
}

function actionButtons(step) {
  const actions = Array.isArray(wizardConfig(step).action_buttons) ? wizardConfig(step).action_buttons : [];
  return actions
    .map((action) => {
      const label = getLocalizedField(action, 'label') || action.id;
      return `<button type="button" class="btn btn-secondary btn-sm" data-role="action-button" data-action-id="${attr(action.id ?? '')}" data-action-send="${attr(action.send ?? '')}">${escapeHtml(label)}</button>`;
    })
    .join('');
}

function wizardMarkup(step) {
  const id = attr(step.id);
  const welcome = getLocalizedField(wizardConfig(step), 'welcome_text') || t('serialWizard.statusReady');
  return `
    <div class="serial-wizard" data-device-id="${id}">
      <div class="serial-wizard-head">
        <span class="serial-wizard-status" data-role="status" role="status">${escapeHtml(welcome)}</span>
        <button type="button" class="btn btn-primary btn-sm" data-role="connect" data-connected="0">${escapeHtml(t('serialWizard.connect'))}</button>
      </div>
      <pre class="serial-wizard-terminal" data-role="terminal" tabindex="0"></pre>
      <div class="serial-wizard-actions" data-role="actions">${actionButtons(step)}</div>
      <input type="text" class="deploy-input serial-wizard-input" data-role="input" autocomplete="off" aria-label="${attr(t('serialWizard.inputPlaceholder'))}" placeholder="${attr(t('serialWizard.inputPlaceholder'))}">
    </div>`;
}

function send(stepId, message) {
  const socket = sessions.get(stepId)?.socket;
  if (socket?.readyState !== WebSocket.OPEN) return;
  socket.send(JSON.stringify(message));
}

function handleMessage(stepId, raw) {
  let message;
  try {
    message = JSON.parse(raw);
  } catch {
    return;
  }
  if (!message || typeof message !== 'object') return;
  switch (message.type) {
    case 'data':
      if (typeof message.text === 'string') sessions.get(stepId)?.terminal?.append(message.text);
      break;
    case 'status':
      if (message.status === 'connected') {
        setConnected(stepId, true);
        setStatus(stepId, t('serialWizard.connected'), 'ok');
      } else if (message.status === 'disconnected') {
        setConnected(stepId, false);
        setStatus(stepId, t('serialWizard.disconnected'));
      } else {
        setStatus(stepId, message.message || String(message.status ?? ''));
      }
      break;
    case 'error':
      setStatus(stepId, message.message || t('serialWizard.statusError'), 'error');
      break;
    case 'step_done':
      setStatus(stepId, message.message || t('serialWizard.statusDone'), 'ok');
      markDeviceComplete(stepId);
      break;
    default:
  }
}

export function connectWizard(stepId) {
  const step = findStep(stepId);
  if (!step) return;
  const port = byId(`serial-port-${stepId}`)?.value || referencedPort(step);
  if (!port) {
    setStatus(stepId, t('serialWizard.statusError'), 'error');
    return;
  }
  disconnectWizard(stepId, { quiet: true });
  const config = wizardConfig(step);
  const socket = new WebSocket(`${getWsBase()}/api/serial-wizard/ws`);
  const terminalElement = part(stepId, 'terminal');
  const session = { socket, connected: false, terminal: terminalElement ? new SerialTerminal(terminalElement) : null };
  sessions.set(stepId, session);
  socket.onopen = () => {
    const open = { type: 'port_open', port, baud: Number(config.baud) || DEFAULT_BAUD };
    if (config.done_marker) open.done_marker = String(config.done_marker);
    if (config.line_ending) open.line_ending = String(config.line_ending);
    socket.send(JSON.stringify(open));
  };
  socket.onmessage = (event) => handleMessage(stepId, event.data);
  socket.onclose = () => {
    if (sessions.get(stepId) !== session) return;
    setConnected(stepId, false);
  };
}

export function disconnectWizard(stepId, { quiet = false } = {}) {
  const session = sessions.get(stepId);
  if (session) {
    try {
      if (session.socket.readyState === WebSocket.OPEN) session.socket.send(JSON.stringify({ type: 'close' }));
    } catch {
      /* closing anyway */
    }
    try {
      session.socket.close();
    } catch {
      /* already closed */
    }
    sessions.delete(stepId);
  }
  if (quiet) return;
  setConnected(stepId, false);
  setStatus(stepId, t('serialWizard.disconnected'));
}

function preselectPort(step) {
  const select = byId(`serial-port-${step.id}`);
  const port = referencedPort(step);
  if (!select || !port) return;
  if ([...select.options].some((option) => option.value === port)) select.value = port;
}

export const serialWizardRenderer = {
  render(step, state, descriptionHtml) {
    const description = descriptionHtml
      ? `<div class="deploy-pre-instructions markdown-content">${descriptionHtml}</div>`
      : '';
    return `${description}${serialPortSelect(step)}${wizardMarkup(step)}${actionArea(step, { manual: true })}`;
  },

  init(stepId) {
    const step = findStep(stepId);
    const block = wizardBlock(stepId);
    if (!step || !block) return;
    preselectPort(step);
    const connect = part(stepId, 'connect');
    connect.onclick = () => (sessions.get(stepId)?.connected ? disconnectWizard(stepId) : connectWizard(stepId));
    const input = part(stepId, 'input');
    input.onkeydown = (event) => {
      if (event.key !== 'Enter') return;
      event.preventDefault();
      send(stepId, { type: 'send_line', text: input.value });
      input.value = '';
    };
    part(stepId, 'actions').onclick = (event) => {
      const button = event.target.closest('[data-role="action-button"]');
      if (!button) return;
      send(stepId, { type: 'action_click', id: button.dataset.actionId, send: button.dataset.actionSend });
    };
  },

  deploy(stepId, onDone) {
    markDeviceComplete(stepId, onDone);
  },

  cleanup(stepId) {
    const ids = stepId ? [stepId] : [...sessions.keys()];
    for (const id of ids) disconnectWizard(id, { quiet: true });
  },
};

if (!stepRenderers.get('serial-wizard')) stepRenderers.register('serial-wizard', serialWizardRenderer);
