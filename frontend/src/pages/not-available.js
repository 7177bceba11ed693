/**
 * Stand-in for pages whose feature has not landed yet: the page's title and a plain
 * notice, redrawn in the new language while it is on screen.
 */
import { escapeHtml } from '../core/escape.js';
import { t, onLocaleChange } from '../core/i18n.js';
import { icons } from '../core/icons.js';
import { router } from '../core/router.js';

function draw(titleKey) {
  const area = document.getElementById('content-area');
  if (!area) return;
  area.innerHTML = `
    <div class="empty-state page-unavailable">
      <div class="empty-state-icon">${icons.construction}</div>
      <h2 class="empty-state-title">${escapeHtml(t(titleKey))}</h2>
      <p class="empty-state-text">${escapeHtml(t('common.notAvailableYet'))}</p>
    </div>`;
}

/**
 * @param {string} route the route this page answers
 * @param {string} titleKey message key of its title
 * @returns {Function} the route handler
 */
export function createUnavailablePage(route, titleKey) {
  onLocaleChange(() => {
    if (router.currentRoute === route) draw(titleKey);
  });
  return () => draw(titleKey);
}
