import { apiRequest, json } from './request.js';

/** The app's side of the assistant endpoint: confirmations and the call log. */
export const mcpApi = {
  /** @returns {Promise<Array<{id: string, client: string, tool: string, action: string, target: string, expires_in: number}>>} */
  confirmations: () => apiRequest('/mcp/confirmations'),
  /** @param {string} id @param {boolean} allow */
  answer: (id, allow) =>
    apiRequest(`/mcp/confirmations/${encodeURIComponent(id)}`, { method: 'POST', body: json({ allow }) }),
  /** @returns {Promise<Array<object>>} the recent tool calls, newest first */
  activity: () => apiRequest('/mcp/activity'),
};
