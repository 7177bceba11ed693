/** The application's localisation instance and the short helpers pages use. */
import { I18n } from './i18n/localizer.js';
import en from './i18n/locales/en.js';
import zh from './i18n/locales/zh.js';

export const i18n = new I18n({ translations: { en, zh } });

/** Translates a message key; see I18n#t. */
export const t = (key, params) => i18n.t(key, params);

/** Picks an object's text for the current locale; see I18n#getLocalizedField. */
export const getLocalizedField = (object, field) => i18n.getLocalizedField(object, field);

/** @returns {Function} unregisters the callback */
export const onLocaleChange = (callback) => i18n.onLocaleChange(callback);

/** The table's text under `key`, else the raw value (statuses the tables have no text for). */
export function textOr(key, raw) {
  const text = t(key);
  return typeof text === 'string' && text !== key ? text : String(raw ?? '');
}
