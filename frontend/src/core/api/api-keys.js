import { apiRequest, enc, json } from './request.js';

export const apiKeysApi = {
  getStatus: () => apiRequest('/keys/status'),
  toggle: (enabled) => apiRequest('/keys/toggle', { method: 'POST', body: json({ enabled }) }),
  list: () => apiRequest('/keys'),
  create: (name) => apiRequest('/keys', { method: 'POST', body: json({ name }) }),
  deleteById: (id) => apiRequest(`/keys/id/${enc(id)}`, { method: 'DELETE' }),
  deleteByName: (name) => apiRequest(`/keys/${enc(name)}`, { method: 'DELETE' }),
};
