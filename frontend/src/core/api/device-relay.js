/**
 * The backend's relays to devices: the HTTP proxy command (HTTP console and model test
 * tools) and the voice demo's speech relays.
 */
import { getApiBase, getWsBase } from '../backend.js';
import { apiRequest } from './request.js';

export const deviceRelayApi = {
  /**
   * Performs one HTTP request through the backend.
   * @param {{method: string, url: string, headers?: object, body?: string|null, files?: object, timeout: number}} request
   *   `timeout` in seconds (the proxy's); `clientTimeoutMs` bounds the call itself
   * @returns {Promise<{status_code: number, elapsed_ms: number, body: string, truncated: boolean, error: string|null}>}
   */
  httpProxy(request, clientTimeoutMs) {
    return apiRequest('/commands/http-proxy', {
      method: 'POST',
      body: JSON.stringify(request),
      timeout: clientTimeoutMs,
    });
  },

  /** The speech recognition socket's address for a device host and port. */
  asrSocketUrl(host, port) {
    return `${getWsBase()}/api/voice-demo/asr?host=${encodeURIComponent(host)}&port=${encodeURIComponent(port)}`;
  },

  /**
   * Starts a synthesis; resolves with the streamed response once its head arrived.
   * A non-OK answer fails with "TTS request failed: {status} {body text}".
   */
  async tts(host, port, text, sid = 0) {
    const query = `host=${encodeURIComponent(host)}&port=${encodeURIComponent(port)}&text=${encodeURIComponent(text)}&sid=${sid}`;
    const response = await fetch(`${getApiBase()}/voice-demo/tts?${query}`, { method: 'POST' });
    if (!response.ok) {
      const body = await response.text().catch(() => '');
      throw new Error(`TTS request failed: ${response.status} ${body}`);
    }
    return response;
  },
};
