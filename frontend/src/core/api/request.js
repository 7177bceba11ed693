/** The one request function every endpoint group goes through. */
import { getApiBase } from '../backend.js';

export const DEFAULT_TIMEOUT_MS = 30000;

/** An API failure: `status` is the HTTP status, 408 for a time-out, 0 for anything else. */
export class ApiError extends Error {
  /**
   * @param {string} message
   * @param {number} status
   * @param {object|null} [data] the parsed error body
   */
  constructor(message, status, data = null) {
    super(message);
    this.name = 'ApiError';
    this.status = status;
    this.data = data;
  }
}

/**
 * Builds the error of a non-2xx response from its body's `detail`.
 * @param {Response} response
 * @param {string} fallbackMessage used when the body names no detail
 */
export async function errorFromResponse(response, fallbackMessage = 'Request failed') {
  let data;
  try {
    data = await response.json();
  } catch {
    data = null;
  }
  if (data === null || typeof data !== 'object') data = { detail: response.statusText };
  return new ApiError(data.detail || fallbackMessage, response.status, data);
}

/**
 * Calls the REST API.
 * @param {string} path relative to the API base, starting with "/"
 * @param {{method?: string, body?: string, timeout?: number}} [options]
 * @returns {Promise<any>} parsed JSON for JSON responses, else the body text
 */
export async function apiRequest(path, { method = 'GET', body, timeout = DEFAULT_TIMEOUT_MS } = {}) {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), timeout);
  let response;
  try {
    response = await fetch(getApiBase() + path, {
      method,
      headers: { 'Content-Type': 'application/json' },
      body,
      signal: controller.signal,
    });
  } catch (err) {
    if (controller.signal.aborted) throw new ApiError('Request timeout', 408, null);
    throw new ApiError(err.message, 0, null);
  } finally {
    // Only the wait for the response head is timed, never the body.
    clearTimeout(timer);
  }

  if (!response.ok) throw await errorFromResponse(response);
  try {
    const contentType = response.headers.get('content-type') || '';
    return contentType.includes('application/json') ? await response.json() : await response.text();
  } catch (err) {
    throw new ApiError(err.message, 0, null);
  }
}

/** Serialises a request body. */
export const json = (value) => JSON.stringify(value);

/** Percent-encodes one path segment or query value. */
export const enc = (value) => encodeURIComponent(value);

/** Builds a form-encoded query string ("?a=1&b=2"), or "" when there is nothing to send. */
export function query(entries) {
  const params = new URLSearchParams();
  for (const [name, value] of Object.entries(entries)) {
    if (value !== undefined && value !== null) params.append(name, String(value));
  }
  const text = params.toString();
  return text ? `?${text}` : '';
}
