import { apiRequest, json } from './request.js';

export const deploymentsApi = {
  start: (body) => apiRequest('/deployments/start', { method: 'POST', body: json(body) }),
  /** The pre-deploy check of the steps a start body names; changes nothing. */
  check: (body) => apiRequest('/deployments/check', { method: 'POST', body: json(body) }),
  list: (lang = 'en') => apiRequest(`/deployments?lang=${lang}`),
  delete: (id) => apiRequest(`/deployments/${id}`, { method: 'DELETE' }),
};
