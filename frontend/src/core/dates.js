/**
 * The one way dates and times are shown: in the UI language's conventions (en-US or
 * zh-CN), whatever the browser's own language is.
 */
import { i18n } from './i18n.js';

const dateLocale = () => (i18n.locale === 'zh' ? 'zh-CN' : 'en-US');

function asDate(value) {
  if (value === undefined || value === null || value === '') return null;
  const date = value instanceof Date ? value : new Date(value);
  return Number.isNaN(date.getTime()) ? null : date;
}

/** Local date, time, and date and time of a date-time; empty for none or an unreadable one. */
export const localDate = (value) => asDate(value)?.toLocaleDateString(dateLocale()) ?? '';
export const localTime = (value) => asDate(value)?.toLocaleTimeString(dateLocale()) ?? '';
export const localDateTime = (value) => asDate(value)?.toLocaleString(dateLocale()) ?? '';
