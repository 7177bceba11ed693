/**
 * The one rule for links that leave the application: only absolute http:// and https://
 * addresses. Solution packages, partners and devices are outside input, so anything else
 * (javascript:, data:, file:, custom schemes, bare words) never becomes a link.
 */
import { escapeHtml } from './escape.js';

const WEB_PROTOCOLS = new Set(['http:', 'https:']);

/** @returns {string|null} the address when it is an absolute web address, else null */
export function webUrl(url) {
  const text = String(url ?? '').trim();
  if (!/^https?:\/\//i.test(text)) return null;
  try {
    return WEB_PROTOCOLS.has(new URL(text).protocol) ? text : null;
  } catch {
    return null;
  }
}

/** @returns {string} the address when it is a web address, else "#" (for `href`s) */
export const safeLinkUrl = (url) => webUrl(url) ?? '#';

/**
 * A link opened in the system's browser (see the page's `data-external-url` click
 * handling); nothing when the address is not a web address.
 * @param {string} url
 * @param {string} innerHtml the link's content, already markup
 * @param {string} classes
 */
export function externalLinkHtml(url, innerHtml, classes) {
  const address = webUrl(url);
  if (!address) return '';
  const value = escapeHtml(address);
  return `<a href="${value}" class="${classes}" data-external-url="${value}" target="_blank" rel="noopener noreferrer">${innerHtml}</a>`;
}
