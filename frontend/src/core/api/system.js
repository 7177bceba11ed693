import { apiRequest } from './request.js';

export const systemApi = {
  health: () => apiRequest('/health'),
};
