/** The `image-text-to-image` tool: a prompt and an optional reference image to an image generator. */
import { attr, byId } from '../../../core/dom.js';
import { escapeHtml } from '../../../core/escape.js';
import { getLocalizedField, t } from '../../../core/i18n.js';
import { stepRenderers } from '../registry.js';
import { findStep } from '../state.js';
import { markDeviceComplete } from '../step-status.js';
import { sendToolRequest } from './chat-request.js';
import { base64Of, chosenFile, initUploadArea, readDataUrl, uploadArea } from './image-upload.js';
import { sendOnEnter } from './text-chat.js';
import { atPath, jsonStringContent, parseJson, replaceFirst, resultLine, toolFrame } from './tool-frame.js';

const PREFIX = 'iti';
const PROXY_TIMEOUT_S = 180;
const CLIENT_TIMEOUT_MS = 180000;

/** The request body: text, Base64 content and data URL at their first placeholders. */
export function imageGenerationBody(template, text, dataUrl) {
  let body = replaceFirst(String(template ?? ''), 'input', jsonStringContent(text));
  body = replaceFirst(body, 'image_base64', dataUrl ? base64Of(dataUrl) : '');
  return replaceFirst(body, 'image_data_url', dataUrl ?? '');
}

/**
 * The address of the generated image in an answer, or null when there is none.
 * @param {string} body the answer text
 * @param {{response_image_path?: string, response_mime_type?: string}} config
 * @param {string} requestUrl the endpoint's address (for answers holding a path)
 */
export function generatedImageSource(body, config, requestUrl) {
  const parsed = config.response_image_path ? parseJson(body) : undefined;
  const value = parsed === undefined ? body : atPath(parsed, config.response_image_path);
  if (typeof value !== 'string' || value.trim() === '') return null;
  const text = value.trim();
  if (text.startsWith('data:image/') || text.startsWith('http://') || text.startsWith('https://')) return text;
  if (text.startsWith('/')) {
    try {
      return new URL(text, requestUrl).href;
    } catch {
      return text;
    }
  }
  return `data:${config.response_mime_type || 'image/png'};base64,${text}`;
}

async function generate(stepId) {
  const step = findStep(stepId);
  const result = byId(`iti-result-${stepId}`);
  if (!result) return;
  const config = step?.config?.image_text_to_image ?? {};
  const button = byId(`iti-send-${stepId}`);
  const text = byId(`iti-text-${stepId}`)?.value.trim() ?? '';
  if (button) button.disabled = true;
  result.innerHTML = resultLine(t('modelTools.generating'), 'pending');
  try {
    const file = chosenFile(PREFIX, stepId);
    const dataUrl = file ? await readDataUrl(file) : null;
    const answer = await sendToolRequest(step, config.endpoint, {
      body: imageGenerationBody(config.request_template, text, dataUrl),
      timeoutS: PROXY_TIMEOUT_S,
      clientTimeoutMs: CLIENT_TIMEOUT_MS,
    });
    const source = answer.error ? null : generatedImageSource(answer.body, config, answer.url);
    if (answer.error) result.innerHTML = resultLine(answer.error, 'error');
    else if (!source) result.innerHTML = resultLine(t('modelTools.noImage'), 'error');
    else {
      result.innerHTML = '';
      const image = document.createElement('img');
      image.className = 'iti-result-img';
      image.alt = t('modelTools.generatedAlt');
      image.src = source;
      result.appendChild(image);
    }
  } catch (error) {
    result.innerHTML = resultLine(error.message, 'error');
  } finally {
    if (button) button.disabled = false;
  }
}

export const imageTextToImageRenderer = {
  render(step, state, descriptionHtml, options) {
    const config = step.config?.image_text_to_image ?? {};
    const id = attr(step.id);
    const placeholder = getLocalizedField(config, 'placeholder') || t('modelTools.imagePromptPlaceholder');
    const hint = getLocalizedField(config, 'upload_hint') || t('modelTools.referenceHint');
    return toolFrame(
      step,
      descriptionHtml,
      `<div id="iti-container-${id}" class="model-tool image-text-to-image">
        ${uploadArea(PREFIX, step.id, hint)}
        <textarea id="iti-text-${id}" class="form-input" rows="2" placeholder="${attr(placeholder)}"></textarea>
        <button type="button" id="iti-send-${id}" class="btn btn-primary">${escapeHtml(t('modelTools.generate'))}</button>
        <div id="iti-result-${id}" class="model-tool-result"></div>
      </div>`,
      options,
    );
  },

  init(stepId) {
    initUploadArea(PREFIX, stepId);
    const button = byId(`iti-send-${stepId}`);
    if (button) button.onclick = () => generate(stepId);
    const text = byId(`iti-text-${stepId}`);
    if (text) sendOnEnter(text, () => generate(stepId));
  },

  deploy(stepId, onDone) {
    markDeviceComplete(stepId, onDone);
  },

  cleanup() {},
};

if (!stepRenderers.get('image-text-to-image')) stepRenderers.register('image-text-to-image', imageTextToImageRenderer);
