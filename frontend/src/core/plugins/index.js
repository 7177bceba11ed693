/** The application's one plugin manager, wired to the real services. */
import { getApiBase, getWsBase } from '../backend.js';
import { i18n, t } from '../i18n.js';
import { router } from '../router.js';
import { Toast } from '../toast.js';
import { PluginManager } from './plugin-manager.js';

function reportActivateFailure(manifest, err) {
  Toast.error(
    t('plugins.activateFailed', { name: manifest.name || manifest.id, message: err?.message ?? String(err) }),
  );
}

export const pluginManager = new PluginManager({
  doc: document,
  fetch: (...args) => window.fetch(...args),
  // Vite must leave this import alone: the URL is only known at run time.
  importModule: (url) => import(/* @vite-ignore */ url),
  router,
  i18n,
  toast: Toast,
  getApiBase,
  getWsBase,
  onActivateFailed: reportActivateFailure,
});
