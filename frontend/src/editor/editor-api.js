/**
 * The backend's editor endpoints (/editor/solutions/{id}/…). They are called directly,
 * without the API client's time-out: an export of a large solution may take a while.
 */
import { getApiBase } from '../core/api.js';

const editorUrl = (id, action) => `${getApiBase()}/editor/solutions/${encodeURIComponent(id)}/${action}`;

/** An error with the HTTP status and the answer's text, for the editor's messages. */
export class EditorRequestError extends Error {
  constructor(message, status, text) {
    super(message);
    this.status = status;
    this.text = text;
  }
}

async function send(id, action, { method = 'POST', json, form } = {}) {
  const init = { method };
  if (json !== undefined) {
    init.headers = { 'Content-Type': 'application/json' };
    init.body = JSON.stringify(json);
  } else if (form) {
    init.body = form;
  }
  return fetch(editorUrl(id, action), init);
}

async function expectOk(response, describe) {
  if (response.ok) return response.headers.get('content-type')?.includes('json') ? response.json() : null;
  const text = await response.text().catch(() => '');
  throw new EditorRequestError(describe(response.status, text), response.status, text);
}

export const editorApi = {
  enter: async (id) => expectOk(await send(id, 'enter'), (status) => `failed to enter edit mode: ${status}`),
  discard: (id) => send(id, 'discard'),
  export: async (id) => expectOk(await send(id, 'export'), (status) => `export failed: ${status}`),
  /** @param {{file: string, content: string, section?: object}} body */
  saveMarkdown: async (id, body) =>
    expectOk(await send(id, 'markdown', { method: 'PUT', json: body }), (status) => `markdown save failed: ${status}`),
  patchYaml: async (id, patch, label = 'YAML patch') =>
    expectOk(
      await send(id, 'yaml', { method: 'PUT', json: patch }),
      (status, text) => `${label} failed (${status}): ${text}`,
    ),
  /** Sends the patch at once; the answer is returned for its status. */
  patchYamlNow: (id, patch) => send(id, 'yaml', { method: 'PUT', json: patch }),
  uploadImage: (id, file, targetPath) => {
    const form = new FormData();
    form.append('file', file);
    form.append('target_path', targetPath);
    return send(id, 'image', { form });
  },
};
