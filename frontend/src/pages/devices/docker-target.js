/**
 * The Docker target that the app list and every app action use: the local engine or a
 * remote SSH connection. Each target answers the same operations, so the page never
 * branches on local versus remote. `lang` asks for app titles and field texts in that language.
 */
import { dockerDevicesApi as api } from '../../core/api/docker-devices.js';

export const CONNECTION_MEMORY_KEY = 'docker_connection';
export const DEFAULT_USERNAME = 'talvix';
export const SSH_PORT = 22;

/** @returns {object} the local engine's target */
export function localTarget() {
  return {
    kind: 'local',
    listApps: (lang) => api.listLocalManagedApps(lang),
    containerAction: (name, action) => api.localContainerAction(name, action),
    checkUpdate: (name) => api.localCheckUpdate(name),
    getConfig: (solutionId, lang) => api.getLocalConfig(solutionId, lang),
    updateConfig: (solutionId, values) => api.updateLocalConfig(solutionId, values),
    removeApp: (solutionId, names, images, volumes) => api.localRemoveApp(solutionId, names, images, volumes),
    pruneImages: () => api.localPruneImages(),
  };
}

/**
 * @param {{host: string, username: string, password: string, port: number}} connection as sent to connect;
 *   the password lives only here, in memory
 */
export function remoteTarget(connection) {
  return {
    kind: 'remote',
    connection,
    listApps: (lang) => api.listManagedApps(connection, lang),
    containerAction: (name, action) => api.containerAction(connection, name, action),
    checkUpdate: (name) => api.checkUpdate(name, connection),
    getConfig: (solutionId, lang) => api.getRemoteConfig(solutionId, connection, lang),
    updateConfig: (solutionId, values) => api.updateRemoteConfig(solutionId, values, connection),
    removeApp: (solutionId, names, images, volumes) => api.removeApp(connection, solutionId, names, images, volumes),
    pruneImages: () => api.pruneImages(connection),
  };
}

/** @returns {{host: string, username: string, password: string, port: number}} the connect call's body */
export const connectionFrom = ({ host, username, password }) => ({
  host: String(host ?? '').trim(),
  username: String(username ?? '').trim(),
  password: String(password ?? ''),
  port: SSH_PORT,
});

/** Remembers host and user name of a successful connection for this session; never the password. */
export function rememberConnection({ host, username }, storage = globalThis.sessionStorage) {
  try {
    storage?.setItem(CONNECTION_MEMORY_KEY, JSON.stringify({ host, username }));
  } catch {
    // Storage may be unavailable; the form then starts empty next time.
  }
}

/** @returns {{host: string, username: string}} what pre-fills the connect form */
export function rememberedConnection(storage = globalThis.sessionStorage) {
  let saved = null;
  try {
    saved = JSON.parse(storage?.getItem(CONNECTION_MEMORY_KEY) ?? 'null');
  } catch {
    saved = null;
  }
  const object = saved !== null && typeof saved === 'object' ? saved : {};
  return {
    host: typeof object.host === 'string' ? object.host : '',
    username: typeof object.username === 'string' && object.username ? object.username : DEFAULT_USERNAME,
  };
}
