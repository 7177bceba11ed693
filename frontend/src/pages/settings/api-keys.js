/**
 * The API key list in the API access card: create (the secret is shown once, with a copy
 * button), list by name and dates, delete after confirmation.
 */
import { apiKeysApi } from '../../core/api/api-keys.js';
import { localDate, localDateTime } from '../../core/dates.js';
import { confirmDialog } from '../../core/dialogs.js';
import { escapeHtml } from '../../core/escape.js';
import { t } from '../../core/i18n.js';
import { copyToClipboard } from '../../core/shell-bridge.js';
import { Toast } from '../../core/toast.js';
import { errorText } from './messages.js';

// The backend's limit, in characters (code points), not bytes or UTF-16 units.
export const KEY_NAME_MAX_CHARS = 100;

// The secret of the key created last, kept until the user hides it: a redraw of the page
// (a language switch) must not lose the only chance to copy it.
let shownSecret = null;

/** @returns {string} why a typed key name cannot be used, or "" when it can */
export function keyNameProblem(name) {
  if (!name) return t('settings.apiAccess.keys.nameRequired');
  if ([...name].length > KEY_NAME_MAX_CHARS)
    return t('settings.apiAccess.keys.nameTooLong', { max: KEY_NAME_MAX_CHARS });
  return '';
}

/** @returns {object[]} the keys of a list answer; anything that is not a list is none */
export function keyList(answer) {
  return Array.isArray(answer) ? answer : [];
}

/** One key's row: name, dates and its delete button (names only, never secrets). */
export function keyRowHtml(key) {
  const lastUsed = key.last_used_at ? localDateTime(key.last_used_at) : t('settings.apiAccess.keys.never');
  const idAttribute = key.id === undefined || key.id === null ? '' : ` data-key-id="${escapeHtml(key.id)}"`;
  return `
    <div class="api-key-row flex items-center justify-between gap-3">
      <div class="min-w-0">
        <div class="font-medium api-key-name">${escapeHtml(key.name)}</div>
        <div class="text-xs text-text-muted">
          ${escapeHtml(t('settings.apiAccess.keys.createdAt'))}: ${escapeHtml(localDate(key.created_at))}
          · ${escapeHtml(t('settings.apiAccess.keys.lastUsed'))}: ${escapeHtml(lastUsed)}
        </div>
      </div>
      <button type="button" class="btn btn-secondary btn-sm delete-key-btn"${idAttribute}
        data-key-name="${escapeHtml(key.name)}" title="${escapeHtml(t('settings.apiAccess.keys.delete'))}">×</button>
    </div>`;
}

/** The whole key section: heading, the create row, then the keys or the empty line. */
export function keysSectionHtml(keys) {
  const rows = keys.length
    ? keys.map(keyRowHtml).join('')
    : `<p class="text-sm text-text-muted">${escapeHtml(t('settings.apiAccess.keys.emptyDesc'))}</p>`;
  return `
    <h4 class="font-semibold mb-2">${escapeHtml(t('settings.apiAccess.keys.title'))}</h4>
    <div class="flex items-center gap-2 mb-3">
      <input type="text" id="new-key-name" class="form-input api-key-name-input"
        placeholder="${escapeHtml(t('settings.apiAccess.keys.namePlaceholder'))}">
      <button type="button" id="create-key-btn" class="btn btn-primary btn-sm">${escapeHtml(t('settings.apiAccess.keys.create'))}</button>
    </div>
    <div class="api-key-list space-y-2">${rows}</div>`;
}

function newKeyHtml(secret) {
  return `
    <div class="api-new-key">
      <div class="text-sm font-medium mb-1">${escapeHtml(t('settings.apiAccess.keys.created'))}</div>
      <div class="flex items-center gap-2">
        <code class="api-new-key-value">${escapeHtml(secret)}</code>
        <button type="button" id="copy-key-btn" class="btn btn-secondary btn-sm">${escapeHtml(t('settings.apiAccess.keys.copy'))}</button>
        <button type="button" id="dismiss-key-btn" class="btn btn-secondary btn-sm">${escapeHtml(t('settings.apiAccess.keys.dismiss'))}</button>
      </div>
    </div>`;
}

/** Shows the kept secret in `new-key-display` (of a freshly drawn card), or hides the box. */
export function showKeptSecret(root = document) {
  const display = root.querySelector('#new-key-display');
  if (!display) return;
  display.innerHTML = shownSecret === null ? '' : newKeyHtml(shownSecret);
  display.classList.toggle('hidden', shownSecret === null);
}

function hideSecret(root) {
  shownSecret = null;
  showKeptSecret(root);
}

/** Loads the list into `api-keys-section`; a failure leaves the section empty. */
export async function loadKeys(root = document) {
  const section = root.querySelector('#api-keys-section');
  if (!section) return;
  let keys;
  try {
    keys = keyList(await apiKeysApi.list());
  } catch (err) {
    console.error('[Settings] API key list failed:', err);
    section.innerHTML = '';
    return;
  }
  section.innerHTML = keysSectionHtml(keys);
}

async function createKey(root, button) {
  const input = root.querySelector('#new-key-name');
  const name = input?.value.trim() ?? '';
  const problem = keyNameProblem(name);
  if (problem) {
    Toast.error(problem);
    input?.focus();
    return;
  }
  button.disabled = true;
  button.textContent = t('settings.apiAccess.keys.creating');
  try {
    const created = await apiKeysApi.create(name);
    shownSecret = String(created?.api_key ?? '');
    showKeptSecret(root);
    if (input) input.value = '';
    await loadKeys(root);
  } catch (err) {
    Toast.error(errorText(err));
  } finally {
    // The list reload may have replaced the button; restore whichever is on screen.
    for (const shown of new Set([button, root.querySelector('#create-key-btn')])) {
      if (!shown) continue;
      shown.disabled = false;
      shown.textContent = t('settings.apiAccess.keys.create');
    }
  }
}

async function copyNewKey(root) {
  const secret = root.querySelector('#new-key-display .api-new-key-value')?.textContent ?? '';
  if (await copyToClipboard(secret)) Toast.success(t('settings.apiAccess.keys.copied'));
  else Toast.error(t('settings.apiAccess.keys.copyFailed'));
}

async function deleteKey(root, button) {
  const { keyId, keyName } = button.dataset;
  if (!(await confirmDialog(t('settings.apiAccess.keys.confirmDelete', { name: keyName })))) return;
  try {
    if (keyId) await apiKeysApi.deleteById(keyId);
    else await apiKeysApi.deleteByName(keyName);
    await loadKeys(root);
  } catch (err) {
    Toast.error(errorText(err));
  }
}

/** One delegated listener for the key controls inside `container` (the status area). */
export function wireKeys(container) {
  container.addEventListener('click', (event) => {
    const target = event.target instanceof Element ? event.target : null;
    if (!target) return;
    const create = target.closest('#create-key-btn');
    if (create) createKey(container, create);
    else if (target.closest('#copy-key-btn')) copyNewKey(container);
    else if (target.closest('#dismiss-key-btn')) hideSecret(container);
    else {
      const remove = target.closest('.delete-key-btn');
      if (remove) deleteKey(container, remove);
    }
  });
  container.addEventListener('keydown', (event) => {
    if (event.key === 'Enter' && event.target?.id === 'new-key-name') {
      const create = container.querySelector('#create-key-btn');
      if (create && !create.disabled) createKey(container, create);
    }
  });
}
