/**
 * The localisation object: current locale, message lookup with {placeholder}
 * substitution, bilingual backend fields, the document's static texts and the
 * locale-change listeners.
 */

const LOCALE_KEY = 'locale';
const COOKIE_MAX_AGE_S = 31536000;
const COOKIE_PATTERN = /(?:^|;\s*)locale=(en|zh)(?:;|$)/;
const PLACEHOLDER = /\{(\w+)\}/g;

const isDictionary = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

/** Reads and writes the chosen locale in the `locale` cookie and localStorage. */
export class LocaleStore {
  /** @param {{doc?: Document, storage?: Storage}} [targets] */
  constructor({ doc = globalThis.document, storage = globalThis.localStorage } = {}) {
    this.doc = doc;
    this.storage = storage;
  }

  /** @returns {{cookie: string|null, stored: string|null}} */
  read() {
    const cookie = this.doc?.cookie?.match(COOKIE_PATTERN)?.[1] ?? null;
    let stored = null;
    try {
      stored = this.storage?.getItem(LOCALE_KEY) ?? null;
    } catch {
      // Storage can be unavailable (disabled or sandboxed); the cookie still holds the choice.
    }
    return { cookie, stored };
  }

  write(locale) {
    if (this.doc) this.doc.cookie = `${LOCALE_KEY}=${locale};path=/;max-age=${COOKIE_MAX_AGE_S};SameSite=Lax`;
    try {
      this.storage?.setItem(LOCALE_KEY, locale);
    } catch {
      // See read().
    }
  }
}

export class I18n {
  /**
   * @param {object} options
   * @param {Record<string, object>} options.translations one message table per locale
   * @param {LocaleStore} [options.store]
   * @param {string} [options.browserLanguage] e.g. navigator.language
   * @param {Document} [options.doc] the document whose static texts follow the locale
   */
  constructor({ translations, store = new LocaleStore(), browserLanguage = globalThis.navigator?.language, doc }) {
    this.translations = translations;
    this.store = store;
    this.doc = doc ?? globalThis.document;
    this.listeners = [];
    this.currentLocale = this.#initialLocale(browserLanguage);
  }

  #initialLocale(browserLanguage) {
    const { cookie, stored } = this.store.read();
    if (cookie) return cookie;
    if (stored && this.translations[stored]) return stored;
    return String(browserLanguage ?? '')
      .split('-')[0]
      .toLowerCase() === 'zh'
      ? 'zh'
      : 'en';
  }

  get locale() {
    return this.currentLocale;
  }

  set locale(locale) {
    if (locale === this.currentLocale || !this.translations[locale]) return;
    this.currentLocale = locale;
    this.store.write(locale);
    for (const listener of [...this.listeners]) {
      try {
        listener(locale);
      } catch (err) {
        console.error('Locale change listener failed:', err);
      }
    }
    this.updateDOM();
  }

  toggle() {
    this.locale = this.currentLocale === 'en' ? 'zh' : 'en';
  }

  /**
   * @param {string} key dot-separated path into the message table
   * @param {Record<string, any>} [params] values for {placeholder}s
   * @returns {string|object} the text (or a group's dictionary); the key itself when missing
   */
  t(key, params = {}) {
    let node = this.translations[this.currentLocale];
    for (const part of key.split('.')) {
      if (!isDictionary(node)) return key;
      node = node[part];
    }
    if (typeof node === 'string') {
      if (!params || Object.keys(params).length === 0) return node;
      return node.replace(PLACEHOLDER, (_, name) =>
        params[name] === undefined || params[name] === null ? '' : String(params[name]),
      );
    }
    return isDictionary(node) ? node : key;
  }

  /** @returns {string} the object's text for the current locale, from `{field}_i18n` or `field` */
  getLocalizedField(object, field) {
    if (!object) return '';
    const localized = object[`${field}_i18n`];
    if (isDictionary(localized) && localized[this.currentLocale]) return localized[this.currentLocale];
    return object[field] ?? '';
  }

  /** @returns {Function} unregisters the callback */
  onLocaleChange(callback) {
    this.listeners.push(callback);
    return () => {
      const index = this.listeners.indexOf(callback);
      if (index !== -1) this.listeners.splice(index, 1);
    };
  }

  /** Re-translates every element that names its text by message key. */
  updateDOM(root = this.doc) {
    if (!root) return;
    for (const el of root.querySelectorAll('[data-i18n]')) el.textContent = this.t(el.dataset.i18n);
    for (const el of root.querySelectorAll('[data-i18n-placeholder]')) {
      el.setAttribute('placeholder', this.t(el.dataset.i18nPlaceholder));
    }
    for (const el of root.querySelectorAll('[data-i18n-title]')) el.setAttribute('title', this.t(el.dataset.i18nTitle));
    (root.documentElement ?? root.ownerDocument?.documentElement)?.setAttribute('lang', this.currentLocale);
  }

  /** Adds a dictionary's top-level entries to one locale's table (plugins). */
  mergeTranslations(locale, dictionary) {
    const table = this.translations[locale];
    if (!table || !isDictionary(dictionary)) return;
    Object.assign(table, dictionary);
  }
}
