/**
 * Custom drawing modules of detection tools, loaded only from the solution's own assets
 * (never from an absolute address), once per solution and file.
 */
import { resolveAssetUrl } from '../../../core/api.js';

const modules = new Map();

/** True for a path inside the solution (no scheme, no leading slash, no "..", no "//"). */
export function isSolutionAssetPath(file) {
  const path = String(file ?? '');
  return (
    path !== '' &&
    !/^[a-z][a-z0-9+.-]*:/i.test(path) &&
    !path.startsWith('/') &&
    !path.startsWith('\\') &&
    !path.split(/[/\\]/).includes('..')
  );
}

/**
 * The module's drawing function, or null (the reason logged) when it cannot be used.
 * @param {string} solutionId
 * @param {string} file path inside the solution
 * @param {(url: string) => Promise<object>} [importer] loads a module (tests pass their own)
 */
export async function overlayFunction(solutionId, file, importer = (url) => import(/* @vite-ignore */ url)) {
  if (!isSolutionAssetPath(file)) {
    console.warn(`Failed to load custom overlay ${file}:`, 'not a file of the solution');
    return null;
  }
  const key = `${solutionId}::${file}`;
  if (!modules.has(key)) modules.set(key, importer(resolveAssetUrl(solutionId, file)));
  let module;
  try {
    module = await modules.get(key);
  } catch (error) {
    modules.delete(key);
    console.warn(`Failed to load custom overlay ${file}:`, error);
    return null;
  }
  const draw = typeof module?.drawOverlay === 'function' ? module.drawOverlay : module?.default;
  if (typeof draw !== 'function') {
    console.warn(`Custom overlay ${file} does not export drawOverlay function`);
    return null;
  }
  return draw;
}
