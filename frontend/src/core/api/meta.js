import { apiRequest, json } from './request.js';

export const metaApi = {
  get: () => apiRequest('/meta'),
  setEditor: (enabled) => apiRequest('/meta/editor', { method: 'POST', body: json({ enabled }) }),
};

/** GET /meta that never fails: the editor is off when the metadata cannot be read. */
export async function getMeta() {
  try {
    return await metaApi.get();
  } catch (err) {
    console.warn('getMeta failed, using defaults:', err);
    return { editor_enabled: false };
  }
}
