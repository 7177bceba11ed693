/** The two DOM shorthands every page uses. */
import { escapeHtml } from './escape.js';

/** @returns {HTMLElement|null} the document's element with that id */
export const byId = (id) => document.getElementById(id);

/** @returns {string} a value made safe for a quoted attribute (null and undefined become "") */
export const attr = (value) => escapeHtml(String(value ?? ''));
