/** Texts shared by the devices and deployments pages: table texts with a raw fallback, local dates. */
import { i18n, t } from '../../core/i18n.js';

/** The table's text under `key`, else the raw value (statuses the tables have no text for). */
export function textOr(key, raw) {
  const text = t(key);
  return typeof text === 'string' && text !== key ? text : String(raw ?? '');
}

const dateLocale = () => (i18n.locale === 'zh' ? 'zh-CN' : 'en-US');

function asDate(value) {
  if (value === undefined || value === null || value === '') return null;
  const date = new Date(value);
  return Number.isNaN(date.getTime()) ? null : date;
}

/** Local date, time, and date and time of a date-time text; empty for none or an unreadable one. */
export const localDate = (value) => asDate(value)?.toLocaleDateString(dateLocale()) ?? '';
export const localTime = (value) => asDate(value)?.toLocaleTimeString(dateLocale()) ?? '';
export const localDateTime = (value) => asDate(value)?.toLocaleString(dateLocale()) ?? '';
