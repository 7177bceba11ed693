/** The settings page's markup: the header and its five cards. */
import { switchMarkup } from '../../components/switch.js';
import { escapeHtml } from '../../core/escape.js';
import { t } from '../../core/i18n.js';
import { appUpdateColumnHtml } from './app-update-column.js';
import { pluginInstallControlsHtml, pluginsSectionHtml } from './plugins-card.js';

const svg = (paths) =>
  `<svg viewBox="0 0 24 24" width="18" height="18" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">${paths}</svg>`;

const ICONS = {
  language: svg('<circle cx="12" cy="12" r="10"/><path d="M2 12h20M12 2a15.3 15.3 0 0 1 0 20 15.3 15.3 0 0 1 0-20z"/>'),
  focus: svg('<circle cx="12" cy="12" r="10"/><circle cx="12" cy="12" r="6"/><circle cx="12" cy="12" r="2"/>'),
  api: svg('<path d="m16 18 6-6-6-6M8 6l-6 6 6 6"/>'),
  updates: svg('<path d="M21 12a9 9 0 1 1-3-6.7L21 8"/><path d="M21 3v5h-5"/>'),
  plugins: svg('<path d="M9 2v6M15 2v6M6 8h12v4a6 6 0 0 1-12 0zM12 18v4"/>'),
};

const text = (key) => escapeHtml(t(key));

function cardHeader(icon, titleKey, extra = '') {
  return `
    <div class="settings-card-header flex items-center justify-between gap-3">
      <div class="flex items-center gap-2">
        <span class="settings-card-icon">${icon}</span>
        <h2 class="card-title" data-i18n="${titleKey}">${text(titleKey)}</h2>
      </div>
      ${extra}
    </div>`;
}

function languageCard(locale) {
  const style = (lang) => (lang === locale ? 'btn-primary' : 'btn-secondary');
  return `
    <div class="device-card settings-card">
      ${cardHeader(ICONS.language, 'settings.language')}
      <div class="flex gap-2">
        <button type="button" id="lang-en" class="btn ${style('en')}">English</button>
        <button type="button" id="lang-zh" class="btn ${style('zh')}">中文</button>
      </div>
    </div>`;
}

function focusModeCard(focusOn) {
  const toggle = switchMarkup({ id: 'focus-mode-toggle', label: t('settings.focusMode.title'), checked: focusOn });
  return `
    <div class="device-card settings-card">
      ${cardHeader(ICONS.focus, 'settings.focusMode.title', toggle)}
      <p class="text-sm text-text-secondary">${text('settings.focusMode.description')}</p>
      <div id="focus-solution-selector" class="form-group mt-2${focusOn ? '' : ' hidden'}">
        <label class="form-label" for="focus-solution-select">${text('settings.focusMode.selectSolution')}</label>
        <select id="focus-solution-select" class="form-select settings-select">
          <option value="">${text('settings.focusMode.loading')}</option>
        </select>
      </div>
    </div>`;
}

function apiAccessCard() {
  const docsButton = `<button type="button" id="api-docs-btn" class="btn btn-secondary btn-sm">${text('settings.apiAccess.docs.button')}</button>`;
  return `
    <div class="device-card settings-card">
      ${cardHeader(ICONS.api, 'settings.apiAccess.title', docsButton)}
      <p class="text-sm text-text-secondary">${text('settings.apiAccess.enableDesc')}</p>
      <div id="api-status-area" class="mt-2">${text('common.loading')}</div>
    </div>`;
}

function updatesCard() {
  const version = `
    <span id="app-version-header" class="text-sm text-text-secondary">Orvanta Solution
      <strong id="app-update-version" class="app-update-version">...</strong></span>`;
  return `
    <div class="device-card settings-card">
      ${cardHeader(ICONS.updates, 'settings.updates', version)}
      <div class="settings-updates-columns">
        <div class="settings-updates-column">
          ${appUpdateColumnHtml()}
        </div>
        <div class="settings-updates-column settings-updates-divided">
          <div class="flex items-center justify-between mb-2">
            <h3 class="font-semibold">${text('contentUpdates.title')}</h3>
            <button type="button" id="check-content-updates-btn" class="btn btn-secondary btn-sm">${text('contentUpdates.checkForUpdates')}</button>
          </div>
          <div id="content-updates-section"></div>
        </div>
      </div>
    </div>`;
}

function pluginsCard() {
  return `
    <div id="plugins-card" class="device-card settings-card">
      ${cardHeader(ICONS.plugins, 'settings.plugins', pluginInstallControlsHtml())}
      ${pluginsSectionHtml()}
    </div>`;
}

/**
 * @param {{locale: string, focusOn: boolean}} state
 * @returns {string} the whole page
 */
export function settingsPageHtml({ locale, focusOn }) {
  return `
    <div class="settings-page">
      <div class="page-header">
        <h1 class="page-title" data-i18n="settings.title">${text('settings.title')}</h1>
      </div>
      ${languageCard(locale)}
      ${focusModeCard(focusOn)}
      ${apiAccessCard()}
      ${updatesCard()}
      ${pluginsCard()}
    </div>`;
}
