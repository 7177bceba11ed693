import { apiRequest, json } from './request.js';

export const restoreApi = {
  getDevices: (lang = 'en') => apiRequest(`/restore/devices?lang=${lang}`),
  getPorts: () => apiRequest('/restore/ports'),
  start: (deviceType, connection) =>
    apiRequest('/restore/start', { method: 'POST', body: json({ device_type: deviceType, connection }) }),
  getStatus: (id) => apiRequest(`/restore/${id}/status`),
};
