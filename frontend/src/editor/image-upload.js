/**
 * Picking and uploading images into the solution. Uploads are named by the time and the
 * file name; the backend checks type and size and keeps them inside the solution.
 */
import { alertDialog } from '../core/dialogs.js';
import { editorApi } from './editor-api.js';

export const IMAGE_TYPES = 'image/png,image/jpeg,image/webp';
export const DROP_EXTENSIONS = ['.png', '.jpg', '.jpeg', '.webp', '.gif'];

const safeName = (name) => String(name).replace(/\s+/g, '_');

/** @returns {string} `{dir}/{now}_{name}`, or `{dir}/{now}_{index}_{name}` for several */
export function uploadPath(dir, name, index, now = Date.now()) {
  return index === undefined ? `${dir}/${now}_${safeName(name)}` : `${dir}/${now}_${index}_${safeName(name)}`;
}

/** Opens the file picker; resolves with the chosen files (empty when cancelled). */
export function pickFiles({ multiple = false } = {}) {
  return new Promise((resolve) => {
    const input = document.createElement('input');
    input.type = 'file';
    input.accept = IMAGE_TYPES;
    input.multiple = multiple;
    input.addEventListener('change', () => resolve([...(input.files ?? [])]));
    input.addEventListener('cancel', () => resolve([]));
    input.click();
  });
}

/** Uploads one file; a failure shows "上传失败: {status}" and yields null. */
export async function uploadOne(solutionId, file, dir) {
  const response = await editorApi.uploadImage(solutionId, file, uploadPath(dir, file.name));
  if (!response.ok) {
    await alertDialog(`上传失败: ${response.status}`);
    return null;
  }
  return (await response.json()).path;
}

/**
 * Uploads several files in parallel; failures are logged and skipped.
 * @returns {Promise<string[]>} the stored paths, in the files' order
 */
export async function uploadMany(solutionId, files, dir, logPrefix = 'upload failed') {
  const now = Date.now();
  const results = await Promise.all(
    files.map(async (file, index) => {
      const response = await editorApi.uploadImage(solutionId, file, uploadPath(dir, file.name, index, now));
      if (response.ok) return (await response.json()).path;
      console.error(`${logPrefix} for ${file.name}: ${response.status}`);
      return null;
    }),
  );
  return results.filter(Boolean);
}

/** Picks one image and uploads it. */
export async function pickAndUpload(solutionId, dir) {
  const [file] = await pickFiles();
  return file ? uploadOne(solutionId, file, dir) : null;
}
