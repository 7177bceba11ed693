/** The `image-predict` tool: an image sent to a detection endpoint, the boxes drawn on it. */
import { attr, byId } from '../../../core/dom.js';
import { escapeHtml } from '../../../core/escape.js';
import { t } from '../../../core/i18n.js';
import { stepRenderers } from '../registry.js';
import { findStep, page } from '../state.js';
import { markDeviceComplete } from '../step-status.js';
import { drawDetections } from './box-overlay.js';
import { sendToolRequest } from './chat-request.js';
import { overlayFunction } from './custom-overlay.js';
import { base64Of, chosenFile, initUploadArea, loadImage, readDataUrl, uploadArea } from './image-upload.js';
import { parseJson, resultLine, toolFrame } from './tool-frame.js';

const PREFIX = 'image-predict';
const PROXY_TIMEOUT_S = 30;
const CLIENT_TIMEOUT_MS = 60000;

async function drawResult(result, dataUrl, answer, overlay) {
  const image = await loadImage(dataUrl);
  const canvas = document.createElement('canvas');
  canvas.className = 'image-predict-result-canvas';
  canvas.width = image.naturalWidth;
  canvas.height = image.naturalHeight;
  const context = canvas.getContext('2d');
  result.innerHTML = '';
  result.appendChild(canvas);
  const custom =
    overlay?.renderer === 'custom' && overlay.script_file
      ? await overlayFunction(page.solution?.id, overlay.script_file)
      : null;
  if (custom) {
    context.drawImage(image, 0, 0);
    custom(context, image, answer);
  } else {
    drawDetections(context, image, answer, overlay);
  }
}

async function detect(stepId) {
  const step = findStep(stepId);
  const file = chosenFile(PREFIX, stepId);
  const result = byId(`image-predict-result-${stepId}`);
  if (!file || !result) return;
  const button = byId(`image-predict-detect-${stepId}`);
  if (button) button.disabled = true;
  result.innerHTML = resultLine(t('modelTools.detecting'), 'pending');
  const config = step?.config?.image_predict ?? {};
  try {
    const dataUrl = await readDataUrl(file);
    const field = config.endpoint?.file_field || 'file';
    const answer = await sendToolRequest(step, config.endpoint, {
      files: { [field]: base64Of(dataUrl) },
      defaultMethod: 'POST',
      timeoutS: PROXY_TIMEOUT_S,
      clientTimeoutMs: CLIENT_TIMEOUT_MS,
    });
    if (answer.error) result.innerHTML = resultLine(answer.error, 'error');
    else {
      const parsed = parseJson(answer.body);
      if (parsed === undefined) result.innerHTML = resultLine(answer.body, 'error');
      else await drawResult(result, dataUrl, parsed, config.overlay);
    }
  } catch (error) {
    result.innerHTML = resultLine(error.message, 'error');
  } finally {
    if (button) button.disabled = false;
  }
}

export const imagePredictRenderer = {
  render(step, state, descriptionHtml, options) {
    const id = attr(step.id);
    const hasFile = Boolean(chosenFile(PREFIX, step.id));
    return toolFrame(
      step,
      descriptionHtml,
      `<div id="image-predict-container-${id}" class="model-tool image-predict">
        <div class="image-tool-input">
          ${uploadArea(PREFIX, step.id, t('modelTools.uploadImage'))}
          <button type="button" id="image-predict-detect-${id}" class="btn btn-primary"${hasFile ? '' : ' hidden'}>${escapeHtml(t('modelTools.detect'))}</button>
        </div>
        <div id="image-predict-result-${id}" class="model-tool-result image-tool-result">${resultLine(t('modelTools.detectionPlaceholder'), 'hint')}</div>
      </div>`,
      options,
    );
  },

  init(stepId) {
    initUploadArea(PREFIX, stepId, () => {
      const button = byId(`image-predict-detect-${stepId}`);
      if (button) button.hidden = false;
      detect(stepId);
    });
    const button = byId(`image-predict-detect-${stepId}`);
    if (button) button.onclick = () => detect(stepId);
  },

  deploy(stepId, onDone) {
    markDeviceComplete(stepId, onDone);
  },

  cleanup() {},
};

if (!stepRenderers.get('image-predict')) stepRenderers.register('image-predict', imagePredictRenderer);
