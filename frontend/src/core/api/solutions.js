import { exportZip, importParse, uploadForm } from './direct.js';
import { apiRequest, enc, json, query } from './request.js';

export const solutionsApi = {
  list: (lang = 'en', includeDisabled = false) =>
    apiRequest(`/solutions${query({ lang, include_disabled: includeDisabled ? 'true' : undefined })}`),
  deviceGroups: (lang = 'en') => apiRequest(`/solutions/device-groups?lang=${lang}`),
  toggleEnabled: (id, enabled) => apiRequest(`/solutions/${id}/enabled`, { method: 'PUT', body: json({ enabled }) }),
  get: (id, lang = 'en') => apiRequest(`/solutions/${id}?lang=${lang}`),
  getDeployment: (id, lang = 'en') => apiRequest(`/solutions/${id}/deployment?lang=${lang}`),
  getContent: (id, file) => apiRequest(`/solutions/${id}/content/${file}`),
  getDeviceGroupSection: (id, groupId, selectedDevice, lang = 'en', presetId = null) =>
    apiRequest(
      `/solutions/${id}/device-group/${groupId}/section?selected_device=${enc(selectedDevice)}&lang=${lang}` +
        (presetId ? `&preset_id=${enc(presetId)}` : ''),
    ),
  getPresetSection: (id, presetId, lang = 'en') =>
    apiRequest(`/solutions/${id}/preset/${presetId}/section?lang=${lang}`),
  create: (data) => apiRequest('/solutions/', { method: 'POST', body: json(data) }),
  update: (id, data) => apiRequest(`/solutions/${id}`, { method: 'PUT', body: json(data) }),
  delete: (id, permanent = false) =>
    apiRequest(`/solutions/${id}${permanent ? '?permanent=true' : ''}`, { method: 'DELETE' }),
  exportZip,
  importParse,
  importApply: (data) => apiRequest('/solutions/import/apply', { method: 'POST', body: json(data) }),
  uploadAsset: (id, file, path, updateField = null) =>
    uploadForm(`/solutions/${id}/assets`, { file, path, update_field: updateField || undefined }, 'Upload failed'),
  getStructure: (id) => apiRequest(`/solutions/${id}/structure`),
  listFiles: (id) => apiRequest(`/solutions/${id}/files`),
  deleteFile: (id, path) => apiRequest(`/solutions/${id}/files/${enc(path)}`, { method: 'DELETE' }),
  saveTextFile: (id, path, content) =>
    apiRequest(`/solutions/${id}/files/${enc(path)}`, { method: 'PUT', body: json({ content }) }),
  updateLinks: (id, links) => apiRequest(`/solutions/${id}/links`, { method: 'PUT', body: json(links) }),
  updateTags: (id, tags) => apiRequest(`/solutions/${id}/tags`, { method: 'PUT', body: json(tags) }),
  validateGuides: (id) => apiRequest(`/solutions/${id}/validate-guides`),
  uploadContentFile: (id, fileName, content) =>
    apiRequest(`/solutions/${id}/content/${enc(fileName)}`, { method: 'POST', body: json({ content }) }),
  getPreviewStructure: (id) => apiRequest(`/solutions/${id}/preview-structure`),
};
