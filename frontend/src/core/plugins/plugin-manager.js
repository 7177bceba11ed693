/**
 * Loads the front end of every enabled plugin (style sheet, translations, script module),
 * hands it a context with the application's services, and unloads it again. One instance,
 * `pluginManager`; the settings page's plugins card is its user interface.
 */
import { buildPluginContext, pluginAssetBase } from './plugin-context.js';

const DEFAULT_ENTRY = 'frontend/index.js';

export class PluginManager {
  /**
   * @param {object} services {doc, fetch, importModule, router, i18n, toast, getApiBase,
   *   getWsBase, onActivateFailed(manifest, error)}
   */
  constructor(services) {
    this.services = services;
    /** @type {Map<string, {manifest: object, module: object|null, active: boolean}>} */
    this.plugins = new Map();
    /** @type {Array<[string, Function]>} */
    this._settingsCallbacks = [];
  }

  _url(path) {
    return `${this.services.getApiBase()}${path}`;
  }

  _asset(id, path) {
    return `${pluginAssetBase(this.services.getApiBase(), id)}/${path}`;
  }

  async init() {
    let manifests;
    try {
      const response = await this.services.fetch(this._url('/plugins'));
      if (!response.ok) return;
      manifests = await response.json();
    } catch (err) {
      console.debug('Plugin loader: no plugins available', err);
      return;
    }
    if (!Array.isArray(manifests)) return;
    const listed = new Set(manifests.map((manifest) => manifest?.id));
    for (const id of [...this.plugins.keys()]) {
      if (!listed.has(id)) await this.forget(id);
    }
    for (const manifest of manifests) {
      if (!manifest || typeof manifest.id !== 'string') continue;
      // An active plugin keeps its entry: its module is already running.
      const current = this.plugins.get(manifest.id);
      if (current?.active && manifest.enabled) {
        current.manifest = manifest;
        continue;
      }
      if (current?.active) await this.deactivate(manifest.id);
      this.plugins.set(manifest.id, { manifest, module: null, active: false });
      if (manifest.enabled) await this._activate(manifest.id);
    }
  }

  async _activate(id) {
    const entry = this.plugins.get(id);
    if (!entry || entry.active || entry.loading) return;
    const { manifest } = entry;
    const frontend = manifest.frontend ?? {};
    // Keeps a switch change and a running init from activating the plugin twice.
    entry.loading = true;
    try {
      if (frontend.css) this._addStyleSheet(id, frontend.css);
      await this._loadTranslations(id, frontend.i18n);
      const module = await this.services.importModule(this._asset(id, frontend.entry || DEFAULT_ENTRY));
      if (typeof module.activate === 'function') {
        const context = buildPluginContext(this.services, id, manifest, (pluginId, callback) =>
          this._settingsCallbacks.push([pluginId, callback]),
        );
        await module.activate(context);
      }
      entry.module = module;
      entry.active = true;
      console.debug(`Plugin '${id}' activated`);
    } catch (err) {
      console.error(`Plugin '${id}' failed to activate:`, err);
      this._settingsCallbacks = this._settingsCallbacks.filter(([pluginId]) => pluginId !== id);
      this.services.onActivateFailed?.(manifest, err);
    } finally {
      entry.loading = false;
    }
  }

  _addStyleSheet(id, path) {
    const { doc } = this.services;
    const link = doc.createElement('link');
    link.rel = 'stylesheet';
    link.href = this._asset(id, path);
    link.setAttribute('data-plugin', id);
    doc.head.appendChild(link);
  }

  async _loadTranslations(id, files) {
    for (const [locale, path] of Object.entries(files ?? {})) {
      try {
        const response = await this.services.fetch(this._asset(id, path));
        if (!response.ok) throw new Error(`HTTP ${response.status}`);
        this.services.i18n.mergeTranslations(locale, await response.json());
      } catch (err) {
        console.debug(`Plugin ${id}: failed to load i18n for ${locale}`, err);
      }
    }
  }

  async deactivate(id) {
    const entry = this.plugins.get(id);
    if (!entry || !entry.active) return;
    if (typeof entry.module?.deactivate === 'function') {
      try {
        await entry.module.deactivate();
      } catch (err) {
        console.error(`Plugin '${id}' deactivate error:`, err);
      }
    }
    for (const link of this.services.doc.querySelectorAll('link[data-plugin]')) {
      if (link.getAttribute('data-plugin') === id) link.remove();
    }
    this._settingsCallbacks = this._settingsCallbacks.filter(([pluginId]) => pluginId !== id);
    entry.active = false;
    entry.module = null;
  }

  async _switch(id, action) {
    const response = await this.services.fetch(this._url(`/plugins/${id}/${action}`), { method: 'POST' });
    return response.json();
  }

  async enable(id) {
    const result = await this._switch(id, 'enable');
    if (result?.success === true && !result.restart_required) {
      const entry = this.plugins.get(id);
      if (entry) {
        entry.manifest.enabled = true;
        await this._activate(id);
      }
    }
    return result;
  }

  async disable(id) {
    const result = await this._switch(id, 'disable');
    if (result?.success === true) {
      await this.deactivate(id);
      const entry = this.plugins.get(id);
      if (entry) entry.manifest.enabled = false;
    }
    return result;
  }

  /** Forgets a plugin that was removed from the service (unloading it first). */
  async forget(id) {
    await this.deactivate(id);
    this.plugins.delete(id);
  }

  getAll() {
    return [...this.plugins.values()].map(({ manifest, active }) => ({ ...manifest, active }));
  }

  renderPluginSettings(id, container) {
    for (const [pluginId, callback] of this._settingsCallbacks) {
      if (pluginId !== id) continue;
      try {
        callback(container);
      } catch (err) {
        console.error(`Plugin '${id}' settings render error:`, err);
      }
    }
  }
}
