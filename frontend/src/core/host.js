/**
 * Access to the desktop host's bridge object (`window.__ORVANTA_HOST__`, see
 * docs/architecture.md). In a plain browser it does not exist and every helper here
 * reports that instead of failing later in an obscure way.
 */

const HOST_GLOBAL = '__ORVANTA_HOST__';

/** @returns {object|null} the bridge object injected by the host, if any */
export function hostBridge() {
  return globalThis.window?.[HOST_GLOBAL] ?? null;
}

/** Host mode: decided once when the scripts load and never changes afterwards. */
export const isHostMode = hostBridge() !== null;

/** @returns {boolean} whether host commands can be invoked from this page */
export function canInvokeHost() {
  return typeof hostBridge()?.invoke === 'function';
}

/**
 * Runs a host command.
 * @param {string} command
 * @param {object} [args]
 * @returns {Promise<any>} the command's JSON result; rejects with the host's text
 */
export function invokeHost(command, args = {}) {
  if (!canInvokeHost()) return Promise.reject(new Error('Host bridge not available'));
  return hostBridge().invoke(command, args);
}

/**
 * Listens to an event emitted by the host.
 * @returns {Promise<Function>} the unlisten function (a no-op outside the host)
 */
export async function listenToHost(event, handler) {
  const bridge = hostBridge();
  if (typeof bridge?.listen !== 'function') return () => {};
  return bridge.listen(event, handler);
}

/** @returns {Promise<string|null>} the application version reported by the host */
export async function hostAppVersion() {
  const getVersion = hostBridge()?.app?.getVersion;
  return typeof getVersion === 'function' ? getVersion() : null;
}
