import { uploadForm } from './direct.js';
import { apiRequest, enc, json } from './request.js';

export const pluginsApi = {
  list: () => apiRequest('/plugins'),
  install: (file) => uploadForm('/plugins/install', { file }, 'Install failed'),
  getSettings: (pluginId) => apiRequest(`/plugins/${enc(pluginId)}/settings`),
  updateSettings: (pluginId, values) =>
    apiRequest(`/plugins/${enc(pluginId)}/settings`, { method: 'PUT', body: json(values) }),
  remove: (pluginId) => apiRequest(`/plugins/${enc(pluginId)}`, { method: 'DELETE' }),
};
