/**
 * The image upload areas of the image tools: click to pick, drag and drop, a preview in
 * the area, and the chosen file remembered per step (and per tool) until another is chosen.
 */
import { attr, byId } from '../../../core/dom.js';
import { escapeHtml } from '../../../core/escape.js';

const chosenFiles = new Map();

const fileKey = (prefix, stepId) => `${prefix}:${stepId}`;

/** The file chosen for the tool `prefix` of the step, if any. */
export const chosenFile = (prefix, stepId) => chosenFiles.get(fileKey(prefix, stepId));

/** Markup of an upload area with its hidden picker (`{prefix}-upload-` / `{prefix}-file-`). */
export function uploadArea(prefix, stepId, hint) {
  const id = attr(stepId);
  return `
    <div id="${prefix}-upload-${id}" class="image-upload-area" tabindex="0" role="button">
      <span class="image-upload-hint">${escapeHtml(hint)}</span>
    </div>
    <input type="file" id="${prefix}-file-${id}" accept="image/*" hidden>`;
}

function showPreview(area, file) {
  const url = URL.createObjectURL(file);
  area.classList.add('has-image');
  area.innerHTML = '';
  const image = document.createElement('img');
  image.className = 'image-upload-preview';
  image.alt = file.name;
  image.src = url;
  area.appendChild(image);
}

/** Wires the area; `onChosen(file)` runs after a file was chosen. */
export function initUploadArea(prefix, stepId, onChosen) {
  const area = byId(`${prefix}-upload-${stepId}`);
  const picker = byId(`${prefix}-file-${stepId}`);
  if (!area || !picker) return;
  const choose = (file) => {
    if (!file) return;
    chosenFiles.set(fileKey(prefix, stepId), file);
    showPreview(area, file);
    onChosen?.(file);
  };
  area.onclick = () => picker.click();
  picker.onchange = () => choose(picker.files?.[0]);
  area.ondragover = (event) => {
    event.preventDefault();
    area.classList.add('dragover');
  };
  area.ondragleave = () => area.classList.remove('dragover');
  area.ondrop = (event) => {
    event.preventDefault();
    area.classList.remove('dragover');
    const files = event.dataTransfer?.files;
    if (!files?.length) return;
    try {
      picker.files = files;
    } catch {
      // Some engines refuse assigning a FileList; the dropped file is used all the same.
    }
    choose(files[0]);
  };
  const remembered = chosenFile(prefix, stepId);
  if (remembered) showPreview(area, remembered);
}

/** Reads a file as a data URL. */
export function readDataUrl(file) {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error ?? new Error('Cannot read the file'));
    reader.readAsDataURL(file);
  });
}

/** The Base64 part of a data URL (after the first comma). */
export const base64Of = (dataUrl) => dataUrl.slice(dataUrl.indexOf(',') + 1);

/** Loads an image element from a URL. */
export function loadImage(src) {
  return new Promise((resolve, reject) => {
    const image = new Image();
    image.onload = () => resolve(image);
    image.onerror = () => reject(new Error('Cannot load the image'));
    image.src = src;
  });
}
