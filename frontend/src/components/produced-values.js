/**
 * The values a deployment step produced (addresses, ids), as a list: web addresses become
 * links marked `data-external-url`, which the page opens in the system browser.
 */
import { escapeHtml } from '../core/escape.js';

const isWebAddress = (text) => /^https?:\/\//i.test(text);

function item(name, value) {
  const text = String(value);
  const shown = isWebAddress(text)
    ? `<a href="${escapeHtml(text)}" target="_blank" rel="noopener noreferrer" data-external-url="${escapeHtml(text)}">${escapeHtml(text)}</a>`
    : escapeHtml(text);
  return `<li><span class="produced-value-name">${escapeHtml(name)}</span>: ${shown}</li>`;
}

/** @returns {string} the list, or '' when there is nothing to show */
export function producedValuesList(outputs) {
  const entries = outputs && typeof outputs === 'object' ? Object.entries(outputs) : [];
  if (entries.length === 0) return '';
  return `<ul class="produced-values">${entries.map(([name, value]) => item(name, value)).join('')}</ul>`;
}
