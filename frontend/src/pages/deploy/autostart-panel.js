/**
 * The auto-start panel of the post-deployment block: makes the deployed device open the
 * application in a full-screen or kiosk browser at every boot. Every outcome goes to the
 * panel's status line; the panel never raises a toast.
 */
import { getApiBase } from '../../core/backend.js';
import { escapeHtml } from '../../core/escape.js';
import { t } from '../../core/i18n.js';
import { deviceOfDefinition } from './deployment-metadata.js';
import { definition } from './state.js';

/**
 * The apply call's body.
 * @param {{selectedUser: string, sshUser: string, url: string, password: string, mode: string}} values
 */
export function kioskRequestBody({ selectedUser, sshUser, url, password, mode }) {
  return {
    enabled: true,
    kiosk_user: selectedUser || sshUser || '',
    app_url: url?.trim() || null,
    password: password || null,
    mode: mode || 'fullscreen',
  };
}

/**
 * The probe call's JSON body (the password travels in the body, never in an address that
 * logs and histories keep); the port goes along only when it is not 22.
 */
export function probeBody({ host, username, password, port }) {
  const body = { host, username };
  if (password) body.password = password;
  if (port && Number(port) !== 22) body.port = Number(port);
  return body;
}

/** A non-OK answer as an error carrying the backend's `detail`, else the answer's text. */
async function checkedJson(response) {
  if (response.ok) return response.json();
  const text = await response.text();
  let message = text || `HTTP ${response.status}`;
  try {
    message = JSON.parse(text).detail ?? message;
  } catch {
    // not JSON: the text itself is the message
  }
  throw new Error(message);
}

function optionMarkup(value, label, selected = false) {
  return `<option value="${escapeHtml(value)}"${selected ? ' selected' : ''}>${escapeHtml(label)}</option>`;
}

function panelMarkup({ mode, user, url }) {
  const modeOption = (value, key) => optionMarkup(value, t(key), mode === value);
  return `
    <div class="autostart-panel" data-default-url="${escapeHtml(url)}">
      <label class="autostart-switch">
        <input type="checkbox" id="autostart-enabled" checked>
        <span class="autostart-switch-text">
          <span class="autostart-title">${escapeHtml(t('deploy.autostart.title'))}</span>
          <span class="autostart-desc">${escapeHtml(t('deploy.autostart.desc'))}</span>
        </span>
      </label>
      <details class="autostart-advanced">
        <summary>${escapeHtml(t('deploy.autostart.advanced'))}</summary>
        <label class="autostart-field" for="autostart-user">${escapeHtml(t('deploy.autostart.user'))}</label>
        <div class="autostart-user-row">
          <select id="autostart-user" class="autostart-input">
            ${optionMarkup('', t('deploy.autostart.userDefault'), !user)}${user ? optionMarkup(user, user, true) : ''}
          </select>
          <button type="button" class="autostart-link-btn" id="autostart-probe-users">${escapeHtml(t('deploy.autostart.probe'))}</button>
        </div>
        <label class="autostart-field" for="autostart-mode">${escapeHtml(t('deploy.autostart.mode'))}</label>
        <select id="autostart-mode" class="autostart-input">
          ${modeOption('fullscreen', 'deploy.autostart.modeFullscreen')}${modeOption('kiosk', 'deploy.autostart.modeKiosk')}
        </select>
        <label class="autostart-field" for="autostart-url">${escapeHtml(t('deploy.autostart.url'))}</label>
        <input type="text" id="autostart-url" class="autostart-input" value="${escapeHtml(url)}"
          placeholder="${escapeHtml(t('deploy.autostart.urlPlaceholder'))}">
      </details>
      <div class="autostart-actions">
        <button type="button" class="btn btn-primary" id="autostart-apply">${escapeHtml(t('deploy.autostart.apply'))}</button>
        <span class="autostart-status" id="autostart-status" role="status"></span>
      </div>
    </div>`;
}

async function detectUsers(panel, setStatus) {
  const device = deviceOfDefinition(definition());
  if (!device.host || !device.username) {
    setStatus(t('deploy.autostart.cannotProbe'));
    return;
  }
  setStatus(t('deploy.autostart.probing'));
  try {
    const response = await fetch(`${getApiBase()}/device-management/probe-desktop-users`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(probeBody(device)),
    });
    const users = (await checkedJson(response)).users ?? [];
    const select = panel.querySelector('#autostart-user');
    select.innerHTML = users
      .map((user) =>
        optionMarkup(
          user.username,
          user.is_default ? t('deploy.autostart.defaultUser', { name: user.username }) : user.username,
          Boolean(user.is_default),
        ),
      )
      .join('');
    setStatus(t('deploy.autostart.found', { n: users.length }));
  } catch (error) {
    setStatus(t('deploy.autostart.probeFailed', { message: error.message }));
  }
}

async function applyAutostart(panel, setStatus) {
  if (!panel.querySelector('#autostart-enabled').checked) {
    setStatus(t('deploy.autostart.disabled'));
    return;
  }
  const device = deviceOfDefinition(definition());
  if (!device.deploymentId) {
    setStatus(t('deploy.autostart.noDeploymentId'));
    return;
  }
  setStatus(t('deploy.autostart.applying'));
  const body = kioskRequestBody({
    selectedUser: panel.querySelector('#autostart-user').value,
    sshUser: device.username,
    url: panel.querySelector('#autostart-url').value,
    password: device.password,
    mode: panel.querySelector('#autostart-mode').value,
  });
  try {
    const response = await fetch(`${getApiBase()}/device-management/${encodeURIComponent(device.deploymentId)}/kiosk`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(body),
    });
    const answer = await checkedJson(response);
    const fallback = answer.success ? 'deploy.autostart.applied' : 'deploy.autostart.failed';
    setStatus(answer.message || t(fallback));
  } catch (error) {
    setStatus(t('deploy.autostart.applyFailed', { message: error.message }));
  }
}

/**
 * Draws the panel into its container and wires it.
 * @param {HTMLElement|null} container
 * @param {{mode?: string, user?: string, url?: string}} settings the completion block's `autostart`
 */
export function mountAutostartPanel(container, settings = {}) {
  if (!container) return;
  container.innerHTML = panelMarkup({
    mode: settings.mode === 'kiosk' ? 'kiosk' : 'fullscreen',
    user: settings.user ?? '',
    url: settings.url ?? '',
  });
  const panel = container.querySelector('.autostart-panel');
  const status = panel.querySelector('#autostart-status');
  const setStatus = (text) => {
    status.textContent = text;
  };
  panel.querySelector('#autostart-probe-users').addEventListener('click', () => detectUsers(panel, setStatus));
  panel.querySelector('#autostart-apply').addEventListener('click', () => applyAutostart(panel, setStatus));
}
