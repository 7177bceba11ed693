import { apiRequest, enc, query } from './request.js';

const DOWNLOAD_ALL_TIMEOUT_MS = 120000;

export const contentUpdatesApi = {
  check: (lang) => apiRequest(`/content-updates/check${query({ lang })}`),
  download: (solutionId) => apiRequest(`/content-updates/download/${enc(solutionId)}`, { method: 'POST' }),
  downloadAll: () => apiRequest('/content-updates/download-all', { method: 'POST', timeout: DOWNLOAD_ALL_TIMEOUT_MS }),
};
