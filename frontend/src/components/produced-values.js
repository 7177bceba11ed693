/**
 * The values a deployment step produced (addresses, ids), as a list: web addresses become
 * links marked `data-external-url`, which the page opens in the system browser.
 */
import { escapeHtml } from '../core/escape.js';
import { externalLinkHtml } from '../core/links.js';

function item(name, value) {
  const text = escapeHtml(String(value));
  const shown = externalLinkHtml(String(value), text, 'produced-value-link') || text;
  return `<li><span class="produced-value-name">${escapeHtml(name)}</span>: ${shown}</li>`;
}

/** @returns {string} the list, or '' when there is nothing to show */
export function producedValuesList(outputs) {
  const entries = outputs && typeof outputs === 'object' ? Object.entries(outputs) : [];
  if (entries.length === 0) return '';
  return `<ul class="produced-values">${entries.map(([name, value]) => item(name, value)).join('')}</ul>`;
}
