/**
 * One on/off switch for the whole UI: a real checkbox with the switch role and a name,
 * so keyboard (Space) and screen readers handle it like any control; the slider is only
 * its look.
 */
import { escapeHtml } from '../core/escape.js';

/**
 * @param {{id?: string, name?: string, label: string, checked: boolean, inputClass?: string,
 *   data?: Record<string, string>, title?: string}} options label is the switch's name,
 *   read out by screen readers; name the form field's name; title an optional pointer hint
 * @returns {string} the switch's markup
 */
export function switchMarkup({ id, name, label, checked, inputClass = '', data = {}, title = '' }) {
  const idAttr = (id ? ` id="${escapeHtml(id)}"` : '') + (name ? ` name="${escapeHtml(name)}"` : '');
  const classAttr = inputClass ? ` class="${escapeHtml(inputClass)}"` : '';
  const dataAttrs = Object.entries(data)
    .map(([name, value]) => ` data-${name}="${escapeHtml(value)}"`)
    .join('');
  const titleAttr = title ? ` title="${escapeHtml(title)}"` : '';
  return `<label class="switch"${titleAttr}><input type="checkbox" role="switch"${idAttr}${classAttr}${dataAttrs} aria-label="${escapeHtml(label)}"${checked ? ' checked' : ''}><span class="switch-slider" aria-hidden="true"></span></label>`;
}
