/**
 * The settings page (route `settings`): language, focus mode, API access with keys and
 * documentation, updates and plugins. Every render rebuilds the page; only the cached API
 * description, the content-update state and the editor switch's click count survive.
 */
import { i18n, onLocaleChange } from '../../core/i18n.js';
import { isFocusModeEnabled } from '../../core/focus-mode.js';
import { router } from '../../core/router.js';
import { loadApiStatus, wireApiAccessCard } from './api-access-card.js';
import { dropApiDescription, openApiDocs } from './api-docs-viewer.js';
import { wireAppUpdateColumn } from './app-update-column.js';
import { renderContentUpdates, wireContentUpdates } from './content-updates.js';
import { wireEditorSwitch } from './editor-switch.js';
import { wireFocusModeCard } from './focus-mode-card.js';
import { wirePluginsCard } from './plugins-card.js';
import { renderMcpActivityCard } from './mcp-activity-card.js';
import { settingsPageHtml } from './settings-view.js';
import { loadVersionText } from './version-text.js';

const ROUTE = 'settings';

async function showVersion(root) {
  const label = root.querySelector('#app-update-version');
  if (!label) return;
  try {
    label.textContent = await loadVersionText();
  } catch (err) {
    console.error('[Settings] version failed:', err);
    label.textContent = '';
  }
}

function wireLanguageCard(root) {
  for (const lang of ['en', 'zh']) {
    root.querySelector(`#lang-${lang}`)?.addEventListener('click', () => {
      // A real change redraws the page through the locale listener below.
      if (i18n.locale === lang) renderSettingsPage();
      else i18n.locale = lang;
    });
  }
}

export function renderSettingsPage() {
  const area = document.getElementById('content-area');
  if (!area) return;
  area.innerHTML = settingsPageHtml({ locale: i18n.locale, focusOn: isFocusModeEnabled() });
  wireLanguageCard(area);
  wireFocusModeCard(area);
  wireApiAccessCard(area);
  area.querySelector('#api-docs-btn')?.addEventListener('click', () => openApiDocs());
  wireEditorSwitch(area, renderSettingsPage);
  wireAppUpdateColumn(area);
  wireContentUpdates(area);
  wirePluginsCard(area);
  renderMcpActivityCard(area);

  // Independent loads; none waits for another.
  loadApiStatus(area);
  showVersion(area);
  renderContentUpdates();
}

onLocaleChange(() => {
  dropApiDescription();
  if (router.currentRoute === ROUTE) renderSettingsPage();
});
