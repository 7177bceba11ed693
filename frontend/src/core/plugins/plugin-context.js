/** What a plugin's `activate` receives: the application's main services. */

/** The base URL of a plugin's files: {apiBase}/plugins/{id}/assets. */
export function pluginAssetBase(apiBase, pluginId) {
  return `${apiBase}/plugins/${encodeURIComponent(pluginId)}/assets`;
}

/**
 * @param {object} services {doc, router, i18n, toast, getApiBase, getWsBase}
 * @param {string} pluginId
 * @param {object} manifest
 * @param {(pluginId: string, callback: Function) => void} addSettingsCallback
 */
export function buildPluginContext(services, pluginId, manifest, addSettingsCallback) {
  const { doc, router, i18n, toast, getApiBase, getWsBase } = services;
  return {
    pluginId,
    manifest,
    app: doc.getElementById('app'),
    router,
    i18n,
    t: (key, params) => i18n.t(key, params),
    toast,
    api: { getApiBase, getWsBase },
    getPluginAsset: (path) => `${pluginAssetBase(getApiBase(), pluginId)}/${path}`,
    onSettingsRender: (callback) => addSettingsCallback(pluginId, callback),
  };
}
