/** The address external programs use to reach this server, shown in the API card and docs. */
import { DEFAULT_BACKEND_PORT } from '../../core/backend.js';
import { isHostMode } from '../../core/host.js';

/**
 * @param {{hostMode?: boolean, win?: Window}} [context]
 * @returns {string} http://{host}:{port}; 127.0.0.1 in host mode, else the page's host name
 */
export function serverAddress({ hostMode = isHostMode, win = globalThis.window } = {}) {
  const host = hostMode ? '127.0.0.1' : win.location.hostname;
  const port = win.__BACKEND_PORT__ || win.location.port || DEFAULT_BACKEND_PORT;
  return `http://${host}:${port}`;
}

/** @returns {string} where /openapi.json is fetched from */
export function openApiUrl({ hostMode = isHostMode, win = globalThis.window } = {}) {
  return hostMode ? `http://127.0.0.1:${win.__BACKEND_PORT__ || DEFAULT_BACKEND_PORT}/openapi.json` : '/openapi.json';
}
