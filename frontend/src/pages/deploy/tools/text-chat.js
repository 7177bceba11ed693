/** The `text-chat` tool: a typed text sent to a model endpoint, its answer shown. */
import { attr, byId } from '../../../core/dom.js';
import { escapeHtml } from '../../../core/escape.js';
import { getLocalizedField, t } from '../../../core/i18n.js';
import { stepRenderers } from '../registry.js';
import { findStep } from '../state.js';
import { markDeviceComplete } from '../step-status.js';
import { chatAnswer, sendToolRequest } from './chat-request.js';
import { jsonStringContent, replaceFirst, resultLine, toolFrame } from './tool-frame.js';

const PROXY_TIMEOUT_S = 120;
const CLIENT_TIMEOUT_MS = 120000;

/** Enter without Shift runs `action` instead of adding a line. */
export function sendOnEnter(field, action) {
  field.onkeydown = (event) => {
    if (event.key !== 'Enter' || event.shiftKey) return;
    event.preventDefault();
    action();
  };
}

/** The request body for `text`: the first {{input}} of the template, JSON-escaped. */
export const textChatBody = (template, text) => replaceFirst(String(template ?? ''), 'input', jsonStringContent(text));

async function send(stepId) {
  const step = findStep(stepId);
  const config = step?.config?.text_chat ?? {};
  const input = byId(`text-chat-input-${stepId}`);
  const button = byId(`text-chat-send-${stepId}`);
  const result = byId(`text-chat-result-${stepId}`);
  const text = input?.value.trim() ?? '';
  if (!text || !result) return;
  if (button) button.disabled = true;
  result.innerHTML = resultLine(t('modelTools.thinking'), 'pending');
  const answer = await sendToolRequest(step, config.endpoint, {
    body: textChatBody(config.request_template, text),
    timeoutS: PROXY_TIMEOUT_S,
    clientTimeoutMs: CLIENT_TIMEOUT_MS,
  });
  result.innerHTML = answer.error
    ? resultLine(answer.error, 'error')
    : resultLine(chatAnswer(answer.body, config.response_path), 'answer');
  if (button) button.disabled = false;
}

export const textChatRenderer = {
  render(step, state, descriptionHtml, options) {
    const config = step.config?.text_chat ?? {};
    const id = attr(step.id);
    const placeholder = getLocalizedField(config, 'placeholder') || t('modelTools.typeMessage');
    return toolFrame(
      step,
      descriptionHtml,
      `<div id="text-chat-container-${id}" class="model-tool text-chat">
        <textarea id="text-chat-input-${id}" class="form-input" rows="3" placeholder="${attr(placeholder)}"></textarea>
        <button type="button" id="text-chat-send-${id}" class="btn btn-primary">${escapeHtml(t('modelTools.send'))}</button>
        <div id="text-chat-result-${id}" class="model-tool-result"></div>
      </div>`,
      options,
    );
  },

  init(stepId) {
    const button = byId(`text-chat-send-${stepId}`);
    if (button) button.onclick = () => send(stepId);
    const input = byId(`text-chat-input-${stepId}`);
    if (input) sendOnEnter(input, () => send(stepId));
  },

  deploy(stepId, onDone) {
    markDeviceComplete(stepId, onDone);
  },

  cleanup() {},
};

if (!stepRenderers.get('text-chat')) stepRenderers.register('text-chat', textChatRenderer);
