/**
 * Sending one request of a model tool through the proxy and turning the answer into what
 * the result area shows. Failures come back as `{error}`, never thrown.
 */
import { deviceRelayApi } from '../../../core/api.js';
import { t } from '../../../core/i18n.js';
import { fillTemplate } from '../rules/templates.js';
import { answerText, liveInputValues } from './tool-frame.js';

/**
 * @param {object} step
 * @param {{url_template?: string, method?: string, headers?: object}} endpoint
 * @param {{body?: string|null, files?: object, timeoutS: number, clientTimeoutMs: number, defaultMethod?: string}} request
 * @returns {Promise<{body?: string, error?: string}>}
 */
export async function sendToolRequest(step, endpoint, request) {
  const url = fillTemplate(String(endpoint?.url_template ?? ''), liveInputValues(step));
  const payload = {
    method: String(endpoint?.method || request.defaultMethod || 'POST').toUpperCase(),
    url,
    timeout: request.timeoutS,
  };
  if (request.files) payload.files = request.files;
  else {
    payload.headers = endpoint?.headers ?? { 'Content-Type': 'application/json' };
    payload.body = request.body ?? null;
  }
  try {
    const answer = await deviceRelayApi.httpProxy(payload, request.clientTimeoutMs);
    if (answer.error) return { error: answer.error, url };
    if (!answer.body) return { error: t('modelTools.emptyResponse'), url };
    return { body: answer.body, url };
  } catch (error) {
    return { error: error.message, url };
  }
}

/** The text a chat-like answer shows (value at the response path, else the body). */
export const chatAnswer = (body, responsePath) => answerText(body, responsePath);
