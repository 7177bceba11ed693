import { apiRequest, json } from './request.js';

export const aiSettingsApi = {
  get: () => apiRequest('/ai/settings'),
  update: (values) => apiRequest('/ai/settings', { method: 'PUT', body: json(values) }),
};
