import { apiRequest, enc, json, query } from './request.js';

const MANAGED_APPS_TIMEOUT_MS = 15000;
const CHECK_UPDATE_TIMEOUT_MS = 600000;
const REMOVE_APP_TIMEOUT_MS = 60000;
const PRUNE_TIMEOUT_MS = 120000;

const removeAppQuery = (solutionId, containerNames, removeImages, removeVolumes) =>
  new URLSearchParams({
    solution_id: solutionId,
    container_names: containerNames,
    remove_images: String(Boolean(removeImages)),
    remove_volumes: String(Boolean(removeVolumes)),
  }).toString();

/** `connection` is the remote device's connection object, sent as the JSON body. */
export const dockerDevicesApi = {
  checkLocal: () => apiRequest('/docker-devices/local/check'),
  listLocalManagedApps: (lang) =>
    apiRequest(`/docker-devices/local/managed-apps${query({ lang })}`, { timeout: MANAGED_APPS_TIMEOUT_MS }),
  localContainerAction: (containerName, action) =>
    apiRequest(`/docker-devices/local/container-action?container_name=${enc(containerName)}&action=${action}`, {
      method: 'POST',
    }),
  localCheckUpdate: (containerName) =>
    apiRequest(`/docker-devices/local/check-update?container_name=${enc(containerName)}`, {
      method: 'POST',
      timeout: CHECK_UPDATE_TIMEOUT_MS,
    }),
  connect: (connection) => apiRequest('/docker-devices/connect', { method: 'POST', body: json(connection) }),
  containerAction: (connection, containerName, action) =>
    apiRequest(`/docker-devices/container-action?container_name=${enc(containerName)}&action=${action}`, {
      method: 'POST',
      body: json(connection),
    }),
  checkUpdate: (containerName, connection) =>
    apiRequest(`/docker-devices/check-update?container_name=${enc(containerName)}`, {
      method: 'POST',
      body: json(connection),
      timeout: CHECK_UPDATE_TIMEOUT_MS,
    }),
  listManagedApps: (connection, lang) =>
    apiRequest(`/docker-devices/managed-apps${query({ lang })}`, {
      method: 'POST',
      body: json(connection),
      timeout: MANAGED_APPS_TIMEOUT_MS,
    }),
  localRemoveApp: (solutionId, containerNames, removeImages = false, removeVolumes = false) =>
    apiRequest(
      `/docker-devices/local/remove-app?${removeAppQuery(solutionId, containerNames, removeImages, removeVolumes)}`,
      {
        method: 'POST',
        timeout: REMOVE_APP_TIMEOUT_MS,
      },
    ),
  localPruneImages: () =>
    apiRequest('/docker-devices/local/prune-images', { method: 'POST', timeout: PRUNE_TIMEOUT_MS }),
  removeApp: (connection, solutionId, containerNames, removeImages = false, removeVolumes = false) =>
    apiRequest(
      `/docker-devices/remove-app?${removeAppQuery(solutionId, containerNames, removeImages, removeVolumes)}`,
      {
        method: 'POST',
        body: json(connection),
        timeout: REMOVE_APP_TIMEOUT_MS,
      },
    ),
  pruneImages: (connection) =>
    apiRequest('/docker-devices/prune-images', { method: 'POST', body: json(connection), timeout: PRUNE_TIMEOUT_MS }),
  getLocalConfig: (solutionId, lang) => apiRequest(`/docker-devices/local/config/${enc(solutionId)}${query({ lang })}`),
  updateLocalConfig: (solutionId, values) =>
    apiRequest(`/docker-devices/local/config/${solutionId}`, { method: 'PUT', body: json({ values }) }),
  // The connection travels in the body: without it the backend cannot tell which machine to read.
  getRemoteConfig: (solutionId, connection, lang) =>
    apiRequest(`/docker-devices/config/${enc(solutionId)}${query({ lang })}`, {
      method: 'POST',
      body: json({ connection }),
    }),
  updateRemoteConfig: (solutionId, values, connection) =>
    apiRequest(`/docker-devices/config/${solutionId}`, { method: 'PUT', body: json({ values, connection }) }),
};
