/**
 * Start-up services of features (AI command bridge, plugin manager, application and
 * content updates). A feature not built yet is a clearly named
 * no-op until its module replaces it here.
 */
import { checkContentUpdates } from '../pages/settings/content-updates.js';
import { pluginManager } from './plugins/index.js';
import { isRetryPending, updaterUi } from './updater.js';

/** The AI command poll loop (every 2 s and on becoming visible). */
export { startAiCommandLoop } from './ai-commands/index.js';

/** The plugin manager's start-up: loads enabled plugins. */
export function initPluginManager() {
  return pluginManager.init();
}

export { isAutoUpdateEnabled, isRetryPending } from './updater.js';

/** The silent application update check; after a failed download, the offer with Retry. */
export async function checkAppUpdateSilently() {
  if (isRetryPending()) return updaterUi.resumeAfterReload();
  return updaterUi.checkForUpdates(true);
}

/** The silent content-update check; its result waits for the settings page. */
export function checkContentUpdatesSilently() {
  return checkContentUpdates(true);
}
