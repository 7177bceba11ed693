/**
 * The API access card: the LAN access switch with its state, how to connect, and the key
 * list. Host mode switches through the host (which restarts the backend with the new
 * setting); browser mode asks the backend to switch at once.
 */
import { apiKeysApi } from '../../core/api/api-keys.js';
import { escapeHtml } from '../../core/escape.js';
import { t } from '../../core/i18n.js';
import { canInvokeHost, invokeHost, isHostMode } from '../../core/host.js';
import { Toast } from '../../core/toast.js';
import { loadKeys, showKeptSecret, wireKeys } from './api-keys.js';
import { errorText } from './messages.js';
import { serverAddress } from './server-address.js';

export const HOST_RESTART_SETTLE_MS = 2000;

const docsText = (key) => t(`settings.apiAccess.docs.${key}`);

function statusHtml(enabled) {
  const badge = enabled
    ? `<span class="badge badge-success">${escapeHtml(t('settings.apiAccess.enabled'))}</span>`
    : `<span class="badge">${escapeHtml(t('settings.apiAccess.disabled'))}</span>`;
  return `
    <div class="flex items-center gap-3 mb-3">
      <label class="flex items-center gap-2">
        <input type="checkbox" id="api-toggle" ${enabled ? 'checked' : ''}>
        <span>${escapeHtml(t('settings.apiAccess.enable'))}</span>
      </label>
      ${badge}
    </div>
    <div class="api-access-columns">
      <div class="api-connection-info text-sm">
        <h4 class="font-semibold mb-2">${escapeHtml(docsText('connectionInfo'))}</h4>
        <div class="mb-1"><span class="text-text-secondary">${escapeHtml(docsText('baseUrl'))}:</span>
          <code class="api-base-url">${escapeHtml(serverAddress())}</code></div>
        <div class="mb-1"><span class="text-text-secondary">${escapeHtml(docsText('auth'))}:</span>
          <code>X-API-Key: &lt;key&gt;</code> ${escapeHtml(docsText('or'))} <code>Authorization: Bearer &lt;key&gt;</code></div>
        <div class="text-text-muted">${escapeHtml(docsText('authLocal'))}</div>
      </div>
      <div>
        <div id="new-key-display" class="hidden"></div>
        <div id="api-keys-section"></div>
      </div>
    </div>`;
}

/** Loads the access state into `api-status-area` (and then the key list). */
export async function loadApiStatus(root = document) {
  const area = root.querySelector('#api-status-area');
  if (!area) return;
  let status;
  try {
    status = await apiKeysApi.getStatus();
  } catch (err) {
    console.error('[Settings] API status failed:', err);
    area.innerHTML = `<p class="text-sm text-text-muted">${escapeHtml(t('settings.apiAccess.webModeHint'))}</p>`;
    return;
  }
  area.innerHTML = statusHtml(Boolean(status?.api_enabled));
  showKeptSecret(area);
  await loadKeys(area);
}

/**
 * Switches LAN access. Host mode: the host stores the setting, then restarts the backend
 * with it, and the card is read again once the new backend had time to come up.
 */
export async function switchApiAccess(
  checkbox,
  root = document,
  { wait = (ms) => new Promise((r) => setTimeout(r, ms)) } = {},
) {
  const enabled = checkbox.checked;
  try {
    if (isHostMode) {
      if (!canInvokeHost()) return;
      await invokeHost('enable_api', { enabled });
      Toast.info(t('settings.apiAccess.restarting'));
      await invokeHost('restart_sidecar');
      await wait(HOST_RESTART_SETTLE_MS);
    } else {
      await apiKeysApi.toggle(enabled);
    }
  } catch (err) {
    Toast.error(errorText(err));
    checkbox.checked = !enabled;
    return;
  }
  await loadApiStatus(root);
}

/** Wires the card's delegated controls; `api-status-area` is drawn by loadApiStatus. */
export function wireApiAccessCard(root) {
  const area = root.querySelector('#api-status-area');
  if (!area) return;
  area.addEventListener('change', (event) => {
    if (event.target?.id === 'api-toggle') switchApiAccess(event.target, root);
  });
  wireKeys(area);
}
