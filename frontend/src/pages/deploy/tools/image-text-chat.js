/** The `image-text-chat` tool: an image and a question sent to a vision-language endpoint. */
import { attr, byId } from '../../../core/dom.js';
import { escapeHtml } from '../../../core/escape.js';
import { getLocalizedField, t } from '../../../core/i18n.js';
import { stepRenderers } from '../registry.js';
import { findStep } from '../state.js';
import { markDeviceComplete } from '../step-status.js';
import { chatAnswer, sendToolRequest } from './chat-request.js';
import { chosenFile, initUploadArea, readDataUrl, uploadArea } from './image-upload.js';
import { sendOnEnter } from './text-chat.js';
import { jsonStringContent, replaceFirst, resultLine, toolFrame } from './tool-frame.js';

const PREFIX = 'itc';
const PROXY_TIMEOUT_S = 120;
const CLIENT_TIMEOUT_MS = 120000;

/** The request body: the JSON-escaped text, then the whole data URL, each at its first placeholder. */
export const imageChatBody = (template, text, dataUrl) =>
  replaceFirst(replaceFirst(String(template ?? ''), 'input', jsonStringContent(text)), 'image_base64', dataUrl);

async function send(stepId) {
  const file = chosenFile(PREFIX, stepId);
  const result = byId(`itc-result-${stepId}`);
  if (!file || !result) return;
  const step = findStep(stepId);
  const config = step?.config?.image_text_chat ?? {};
  const button = byId(`itc-send-${stepId}`);
  const text = byId(`itc-text-${stepId}`)?.value.trim() || t('modelTools.describeDefault');
  if (button) button.disabled = true;
  result.innerHTML = resultLine(t('modelTools.thinking'), 'pending');
  try {
    const dataUrl = await readDataUrl(file);
    const answer = await sendToolRequest(step, config.endpoint, {
      body: imageChatBody(config.request_template, text, dataUrl),
      timeoutS: PROXY_TIMEOUT_S,
      clientTimeoutMs: CLIENT_TIMEOUT_MS,
    });
    result.innerHTML = answer.error
      ? resultLine(answer.error, 'error')
      : resultLine(chatAnswer(answer.body, config.response_path), 'answer');
  } catch (error) {
    result.innerHTML = resultLine(error.message, 'error');
  } finally {
    if (button) button.disabled = false;
  }
}

export const imageTextChatRenderer = {
  render(step, state, descriptionHtml, options) {
    const config = step.config?.image_text_chat ?? {};
    const id = attr(step.id);
    const placeholder = getLocalizedField(config, 'placeholder') || t('modelTools.describePlaceholder');
    return toolFrame(
      step,
      descriptionHtml,
      `<div id="itc-container-${id}" class="model-tool image-text-chat">
        ${uploadArea(PREFIX, step.id, t('modelTools.uploadImage'))}
        <textarea id="itc-text-${id}" class="form-input" rows="2" placeholder="${attr(placeholder)}"></textarea>
        <button type="button" id="itc-send-${id}" class="btn btn-primary">${escapeHtml(t('modelTools.send'))}</button>
        <div id="itc-result-${id}" class="model-tool-result"></div>
      </div>`,
      options,
    );
  },

  init(stepId) {
    initUploadArea(PREFIX, stepId);
    const button = byId(`itc-send-${stepId}`);
    if (button) button.onclick = () => send(stepId);
    const text = byId(`itc-text-${stepId}`);
    if (text) sendOnEnter(text, () => send(stepId));
  },

  deploy(stepId, onDone) {
    markDeviceComplete(stepId, onDone);
  },

  cleanup() {},
};

if (!stepRenderers.get('image-text-chat')) stepRenderers.register('image-text-chat', imageTextChatRenderer);
