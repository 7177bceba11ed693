/**
 * Hash router: "#/{name}[/{id}[/{subpage}]]" → route handler, with before-hooks that can
 * cancel a navigation, after-hooks for bookkeeping, and Back/Forward support.
 */

/**
 * @param {string} hash e.g. "#/solution/abc"
 * @returns {{name: string, params: {id?: string, subpage?: string}}}
 */
export function parseHash(hash) {
  const segments = String(hash ?? '')
    .replace(/^#/, '')
    .replace(/^\//, '')
    .split('/')
    .filter(Boolean);
  if (segments.length === 0) return { name: 'solutions', params: {} };
  const [name, id, subpage] = segments;
  const params = {};
  if (id !== undefined) params.id = id;
  if (subpage !== undefined) params.subpage = subpage;
  return { name, params };
}

/** @returns {string} the hash for a route; only `id` and `subpage` travel in it */
export function buildHash(name, params = {}) {
  let hash = `#/${name}`;
  if (params.id) hash += `/${params.id}`;
  if (params.subpage) hash += `/${params.subpage}`;
  return hash;
}

export class Router {
  /** @param {Window} [win] the window whose location and history the router drives */
  constructor(win = globalThis.window) {
    this.win = win;
    this.routes = new Map();
    this.currentRoute = null;
    this.currentParams = {};
    this.beforeHooks = [];
    this.afterHooks = [];
  }

  register(name, handler) {
    this.routes.set(name, handler);
    return this;
  }

  beforeEach(hook) {
    this.beforeHooks.push(hook);
    return this;
  }

  afterEach(hook) {
    this.afterHooks.push(hook);
    return this;
  }

  /** @returns {Promise<boolean>} false when a hook cancelled or the route is unknown */
  async navigate(name, params = {}) {
    for (const hook of this.beforeHooks) {
      if ((await hook(name, params, this.currentRoute, this.currentParams)) === false) return false;
    }
    const handler = this.routes.get(name);
    if (!handler) {
      console.error(`Route not found: ${name}`);
      return false;
    }
    const previousRoute = this.currentRoute;
    const previousParams = this.currentParams;
    this.currentRoute = name;
    this.currentParams = params;
    this.updateHash(name, params);
    try {
      await handler(params);
    } catch (err) {
      console.error(`Error navigating to ${name}:`, err);
    }
    for (const hook of this.afterHooks) await hook(name, params, previousRoute, previousParams);
    return true;
  }

  /** Always pushes a new history entry, even for an unchanged hash. */
  updateHash(name, params = {}) {
    this.win.history.pushState({ route: name, params }, '', buildHash(name, params));
  }

  parseHash(hash) {
    return parseHash(hash);
  }

  init() {
    const onLocationChange = async () => {
      const { name, params } = parseHash(this.win.location.hash);
      if (name === this.currentRoute && JSON.stringify(params) === JSON.stringify(this.currentParams)) return;
      const shownRoute = this.currentRoute;
      const shownParams = this.currentParams;
      const navigated = await this.navigate(name, params);
      // Keep the address on the page that is still displayed.
      if (!navigated && shownRoute) this.updateHash(shownRoute, shownParams);
    };
    this.win.addEventListener('popstate', onLocationChange);
    this.win.addEventListener('hashchange', onLocationChange);
    const { name, params } = parseHash(this.win.location.hash);
    this.navigate(name, params);
  }
}

/** The application's one router. */
export const router = new Router();
