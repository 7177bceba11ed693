const ENTITIES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

/**
 * Makes a text safe for insertion as markup. Quotes are escaped as well, so the result
 * is also safe inside attribute values, where markup-only escaping is not.
 * @param {any} text null and undefined become the empty text
 * @returns {string}
 */
export function escapeHtml(text) {
  return String(text ?? '').replace(/[&<>"']/g, (ch) => ENTITIES[ch]);
}
