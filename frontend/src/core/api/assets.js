import { DEFAULT_BACKEND_PORT } from '../backend.js';
import { isHostMode } from '../host.js';

const backendOrigin = () => `http://127.0.0.1:${globalThis.window?.__BACKEND_PORT__ || DEFAULT_BACKEND_PORT}`;

/**
 * Turns an image or file reference from solution data into a URL.
 * @param {string} solutionId
 * @param {string} reference absolute URL, "/api/..." path or a path inside the solution
 */
export function resolveAssetUrl(solutionId, reference) {
  if (!reference) return '';
  if (reference.startsWith('http://') || reference.startsWith('https://')) return reference;
  const path = reference.startsWith('/api/') ? reference : `/api/solutions/${solutionId}/assets/${reference}`;
  return isHostMode ? backendOrigin() + path : path;
}
