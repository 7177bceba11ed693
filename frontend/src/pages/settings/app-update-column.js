/**
 * The application-update column of the settings page's Updates card: the manual check,
 * the automatic-check switch and the status line.
 */
import { switchMarkup } from '../../components/switch.js';
import { escapeHtml } from '../../core/escape.js';
import { isHostMode } from '../../core/host.js';
import { t } from '../../core/i18n.js';
import { isAutoUpdateEnabled, setAutoUpdateEnabled, updaterUi } from '../../core/updater.js';

/** @returns {string} the column's markup */
export function appUpdateColumnHtml() {
  const toggle = switchMarkup({
    id: 'auto-update-toggle',
    label: t('appUpdate.autoUpdate'),
    checked: isAutoUpdateEnabled(),
  });
  return `
    <div class="flex items-center justify-between mb-2">
      <h3 class="font-semibold">${escapeHtml(t('appUpdate.title'))}</h3>
      <button type="button" id="check-app-update-btn" class="btn btn-secondary btn-sm">${escapeHtml(t('appUpdate.checkForUpdates'))}</button>
    </div>
    <div class="flex items-center justify-between mb-2">
      <span class="text-sm">${escapeHtml(t('appUpdate.autoUpdate'))}</span>
      ${toggle}
    </div>
    <div id="app-update-status" class="text-sm"></div>`;
}

function showStatus(root, text, className) {
  const status = root.querySelector('#app-update-status');
  if (!status) return;
  status.innerHTML = `<span class="${className}">${escapeHtml(text)}</span>`;
}

async function checkNow(root, button, { hostMode, updater }) {
  button.disabled = true;
  button.textContent = t('appUpdate.checking');
  try {
    if (!hostMode) {
      showStatus(root, t('appUpdate.desktopOnly'), 'text-text-muted');
      return;
    }
    const result = await updater.checkForUpdates(false);
    if (result === null) showStatus(root, t('appUpdate.noUpdates'), 'text-success');
    else if (result.error !== undefined) showStatus(root, result.error, 'text-danger');
  } finally {
    button.disabled = false;
    button.textContent = t('appUpdate.checkForUpdates');
  }
}

/** Attaches the column's listeners; the options are for tests. */
export function wireAppUpdateColumn(root, { hostMode = isHostMode, updater = updaterUi } = {}) {
  const button = root.querySelector('#check-app-update-btn');
  button?.addEventListener('click', () => checkNow(root, button, { hostMode, updater }));
  root
    .querySelector('#auto-update-toggle')
    ?.addEventListener('change', (event) => setAutoUpdateEnabled(event.target.checked));
}
