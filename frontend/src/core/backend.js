/**
 * Where the backend service lives: port discovery, the REST and WebSocket bases and
 * the start-up health wait. Browser mode uses the page's own origin; host mode talks
 * to http://127.0.0.1:{port}.
 */
import { canInvokeHost, invokeHost, isHostMode } from './host.js';

export const DEFAULT_BACKEND_PORT = 3260;
const PORT_POLL_ROUNDS = 50;
const PORT_POLL_INTERVAL_MS = 100;
const HEALTH_ATTEMPTS = 150;
const HEALTH_INTERVAL_MS = 200;
// A probe that hangs (a half-started server) must not stall the wait for good.
const HEALTH_PROBE_TIMEOUT_MS = 2000;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const positivePort = (value) => {
  const port = Number.parseInt(value, 10);
  return Number.isInteger(port) && port > 0 ? port : null;
};

/** Finds and remembers the backend's port for one page load. */
export class BackendLocator {
  /**
   * @param {object} options
   * @param {object} options.win the page's global scope (location, __BACKEND_PORT__)
   * @param {boolean} options.hostMode
   * @param {{canInvoke: () => boolean, invoke: Function}} options.host
   */
  constructor({
    win,
    hostMode,
    host = { canInvoke: canInvokeHost, invoke: invokeHost },
    fetchFn = (...args) => fetch(...args),
    wait = sleep,
    healthAttempts = HEALTH_ATTEMPTS,
    healthIntervalMs = HEALTH_INTERVAL_MS,
  }) {
    this.win = win;
    this.hostMode = hostMode;
    this.host = host;
    this.fetchFn = fetchFn;
    this.wait = wait;
    this.healthAttempts = healthAttempts;
    this.healthIntervalMs = healthIntervalMs;
    this.port = null;
    this.discovery = null;
  }

  /** @returns {number} the discovered port, else the global one, else 3260 */
  backendPort() {
    if (this.port) return this.port;
    const globalPort = positivePort(this.win.__BACKEND_PORT__);
    if (globalPort) {
      this.port = globalPort;
      return globalPort;
    }
    return DEFAULT_BACKEND_PORT;
  }

  apiBase() {
    return this.hostMode ? `http://127.0.0.1:${this.backendPort()}/api` : '/api';
  }

  wsBase() {
    if (this.hostMode) return `ws://127.0.0.1:${this.backendPort()}`;
    const { protocol, host } = this.win.location;
    return `${protocol === 'https:' ? 'wss:' : 'ws:'}//${host}`;
  }

  /** Runs the discovery once per page load; later calls share its result. */
  discoverPort() {
    this.discovery ??= this.#discover().then((port) => {
      this.port = port;
      this.win.__BACKEND_PORT__ = port;
      return port;
    });
    return this.discovery;
  }

  async #discover() {
    const { hostname, port } = this.win.location;
    if (hostname === '127.0.0.1' && positivePort(port)) return positivePort(port);

    const preset = positivePort(this.win.__BACKEND_PORT__);
    if (preset) return preset;

    if (this.host.canInvoke()) {
      try {
        const fromHost = positivePort(await this.host.invoke('get_backend_port'));
        if (fromHost) return fromHost;
      } catch (err) {
        console.error('Failed to get backend port via invoke:', err);
      }
    }

    for (let round = 0; round < PORT_POLL_ROUNDS; round++) {
      const late = positivePort(this.win.__BACKEND_PORT__);
      if (late) return late;
      await this.wait(PORT_POLL_INTERVAL_MS);
    }
    console.warn(`Backend port not available, using default ${DEFAULT_BACKEND_PORT}`);
    return DEFAULT_BACKEND_PORT;
  }

  /** @returns {Promise<boolean>} true once /api/health answers 2xx, false on time-out */
  async waitForBackend() {
    if (!this.hostMode) return true;
    const port = await this.discoverPort();
    const url = `http://127.0.0.1:${port}/api/health`;
    for (let attempt = 1; attempt <= this.healthAttempts; attempt++) {
      if (await this.#probe(url)) return true;
      if (attempt < this.healthAttempts) await this.wait(this.healthIntervalMs);
    }
    console.warn('Backend health check timeout, proceeding anyway');
    return false;
  }

  async #probe(url) {
    try {
      const response = await this.fetchFn(url, { signal: AbortSignal.timeout(HEALTH_PROBE_TIMEOUT_MS) });
      return response.ok;
    } catch {
      return false;
    }
  }
}

const locator = new BackendLocator({ win: globalThis.window ?? globalThis, hostMode: isHostMode });
if (isHostMode) locator.discoverPort();

export const getApiBase = () => locator.apiBase();
export const getWsBase = () => locator.wsBase();
export const backendPort = () => locator.backendPort();
export const discoverBackendPort = () => locator.discoverPort();
export const waitForBackend = () => locator.waitForBackend();
