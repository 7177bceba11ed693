import { apiRequest, json } from './request.js';

/** A version 4 UUID; crypto.randomUUID exists only in secure contexts. */
function newSessionId() {
  const webCrypto = globalThis.crypto;
  if (typeof webCrypto?.randomUUID === 'function') return webCrypto.randomUUID();
  const bytes = new Uint8Array(16);
  if (webCrypto?.getRandomValues) webCrypto.getRandomValues(bytes);
  else for (let i = 0; i < bytes.length; i++) bytes[i] = Math.floor(Math.random() * 256);
  bytes[6] = (bytes[6] & 0x0f) | 0x40;
  bytes[8] = (bytes[8] & 0x3f) | 0x80;
  const hex = [...bytes].map((b) => b.toString(16).padStart(2, '0')).join('');
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

// One session per page load: a reload is a new session for the backend.
const sessionId = newSessionId();

export const aiBridge = {
  getSessionId: () => sessionId,
  /** Reports a navigation without waiting; failures do not matter to the user. */
  reportNavigation: (route, params = {}) => {
    apiRequest('/ai/activity', {
      method: 'POST',
      body: json({ session_id: sessionId, route, params: params ?? {} }),
    }).catch(() => {});
  },
  /** @returns {Promise<Array>} the commands queued for this session; empty on any failure */
  pollCommands: async () => {
    try {
      const commands = await apiRequest(`/ai/commands/${sessionId}`);
      return Array.isArray(commands) ? commands : [];
    } catch {
      return [];
    }
  },
};
