/**
 * Start-up services that belong to features still to come (AI command bridge, plugin
 * manager, application and content updates). Each is a clearly named no-op until the
 * module of its feature replaces the import here.
 */
import { checkContentUpdates } from '../pages/settings/content-updates.js';

/** The AI command poll loop (every 2 s and on becoming visible). Not built yet. */
export function startAiCommandLoop() {}

/** The plugin manager's start-up: loads enabled plugins. Not built yet. */
export async function initPluginManager() {}

/** Whether the user allows silent application update checks (host mode). Not built yet. */
export function isAutoUpdateEnabled() {
  return false;
}

/** The silent application update check. Not built yet. */
export async function checkAppUpdateSilently() {}

/** The silent content-update check; its result waits for the settings page. */
export function checkContentUpdatesSilently() {
  return checkContentUpdates(true);
}
