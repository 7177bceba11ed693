/**
 * Texts in the author's language. English is the plain field; other languages live in the
 * field's `_i18n` map, and a patch for them never carries the plain field, so an edit in
 * Chinese cannot overwrite the English text.
 */

/** @returns {string} the value to edit: `f` for English, else `f_i18n[locale]`, else `f` */
export function editingValue(object, field, locale) {
  if (locale === 'en') return object?.[field] ?? '';
  return object?.[`${field}_i18n`]?.[locale] ?? object?.[field] ?? '';
}

/** @returns {object} `{f, f_i18n}` for English, `{f_i18n: {…, [locale]: value}}` otherwise */
export function localizedTextPatch(field, value, locale, map) {
  const i18n = { ...(map ?? {}) };
  if (locale === 'en') return { [field]: value, [`${field}_i18n`]: i18n };
  return { [`${field}_i18n`]: { ...i18n, [locale]: value } };
}

/**
 * An item of an array as the API answered it (texts in the page's language), made ready to
 * send back: in a language other than English the plain text fields go, their `_i18n` maps
 * stay; in English the plain fields are the English texts of the maps.
 */
export function itemForPatch(item, textFields, locale) {
  const copy = { ...item };
  for (const field of textFields) {
    const map = copy[`${field}_i18n`];
    if (locale === 'en') {
      if (map && map.en !== undefined && copy[field] !== undefined) copy[field] = map.en;
    } else if (map) {
      delete copy[field];
    }
  }
  return copy;
}

/** @returns {string} the Markdown file of the introduction for a locale */
export function descriptionFile(solution, locale) {
  const mapped = solution.description_file_i18n?.[locale];
  if (mapped) return mapped;
  const file = solution.description_file || 'intro/description.md';
  if (locale === 'en') return file;
  const slash = file.lastIndexOf('/');
  const dot = file.lastIndexOf('.');
  return dot > slash ? `${file.slice(0, dot)}_${locale}${file.slice(dot)}` : `${file}_${locale}`;
}

/** @returns {string} the deploy guide's Markdown file for a locale */
export const guideFile = (locale) => (locale === 'en' ? 'deploy/guide.md' : `deploy/guide_${locale}.md`);
