import { apiRequest, json, query } from './request.js';

const SCAN_TIMEOUT_MS = 10000;

export const devicesApi = {
  getCatalog: () => apiRequest('/devices/catalog'),
  detect: (solutionId, preset = null) =>
    apiRequest(`/devices/detect/${solutionId}${query({ preset: preset || undefined })}`),
  getPorts: () => apiRequest('/devices/ports'),
  getAudioInputs: (body = {}) => apiRequest('/devices/audio-inputs', { method: 'POST', body: json(body) }),
  getSerialPorts: (body = {}) => apiRequest('/devices/serial-ports', { method: 'POST', body: json(body) }),
  testConnection: (body) => apiRequest('/devices/test-connection', { method: 'POST', body: json(body) }),
  scanMdns: ({ timeout, filterKnown } = {}) =>
    apiRequest(
      `/devices/scan-mdns${query({
        timeout: timeout ? timeout : undefined,
        filter_known: filterKnown === undefined || filterKnown === null ? undefined : Boolean(filterKnown),
      })}`,
      { timeout: SCAN_TIMEOUT_MS },
    ),
};
