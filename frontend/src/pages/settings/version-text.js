/** The application version shown in the Updates card. */
import { systemApi } from '../../core/api/system.js';
import { hostAppVersion, isHostMode } from '../../core/host.js';

/**
 * The host's own version in host mode (when it offers the query), else the backend's.
 * @returns {Promise<string>} "v1.2.3", or "v--" when the backend names no version
 */
export async function loadVersionText({
  hostMode = isHostMode,
  hostVersion = hostAppVersion,
  health = systemApi.health,
} = {}) {
  if (hostMode) {
    const version = await hostVersion();
    if (version) return `v${version}`;
  }
  const answer = await health();
  return `v${answer?.version || '--'}`;
}
