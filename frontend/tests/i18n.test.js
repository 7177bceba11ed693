// @vitest-environment jsdom
import { beforeEach, describe, expect, test, vi } from 'vitest';
import { I18n, LocaleStore } from '../src/core/i18n/localizer.js';

const tables = () => ({
  en: {
    app: { title: 'Orvanta Solution' },
    nav: { settings: 'System Settings' },
    faceDatabase: { enrolled: '{count}/{max} faces enrolled' },
    contentUpdates: { updatesAvailable: '{count} update(s) available' },
    settings: { apiAccess: { docs: { button: 'API Docs', title: 'API Documentation' } } },
  },
  zh: {
    app: { title: 'Orvanta 解决方案' },
    nav: { settings: '系统设置' },
    faceDatabase: { enrolled: '{count}/{max} 张人脸已注册' },
    contentUpdates: { updatesAvailable: '{count} 个方案可更新' },
    settings: { apiAccess: { docs: { button: 'API 文档', title: 'API 文档' } } },
  },
});

function clearPersistence() {
  document.cookie = 'locale=;path=/;max-age=0';
  localStorage.clear();
}

const makeI18n = (browserLanguage = 'en-US') => new I18n({ translations: tables(), browserLanguage });

beforeEach(clearPersistence);

describe('t', () => {
  const i18n = makeI18n();

  test.each([
    ['nav.settings', undefined, 'System Settings'],
    ['no.such.key', undefined, 'no.such.key'],
    ['app.title.more', undefined, 'app.title.more'],
    ['faceDatabase.enrolled', { count: 0, max: 5 }, '0/5 faces enrolled'],
    ['faceDatabase.enrolled', { count: false }, 'false/ faces enrolled'],
    ['faceDatabase.enrolled', { count: 3, max: null }, '3/ faces enrolled'],
    ['contentUpdates.updatesAvailable', undefined, '{count} update(s) available'],
    ['contentUpdates.updatesAvailable', {}, '{count} update(s) available'],
  ])('t(%s, %o) → %s', (key, params, expected) => {
    expect(i18n.t(key, params)).toBe(expected);
  });

  test('a group key returns the group dictionary', () => {
    expect(i18n.t('settings.apiAccess.docs')).toEqual({ button: 'API Docs', title: 'API Documentation' });
  });

  test('follows the current locale', () => {
    const zh = makeI18n('zh-CN');
    expect(zh.t('nav.settings')).toBe('系统设置');
  });
});

describe('getLocalizedField', () => {
  const camera = { name: 'Camera', name_i18n: { en: 'Camera', zh: '摄像头' } };

  test.each([
    ['en', camera, 'Camera'],
    ['zh', camera, '摄像头'],
    ['zh', { name: 'Camera' }, 'Camera'],
    ['zh', { name: 'Camera', name_i18n: { zh: '' } }, 'Camera'],
    ['zh', { name_i18n: { en: 'Only English' } }, ''],
    ['en', null, ''],
  ])('[%s] %o → %s', (locale, object, expected) => {
    const i18n = makeI18n(locale);
    expect(i18n.getLocalizedField(object, 'name')).toBe(expected);
  });
});

describe('initial locale and persistence', () => {
  test.each([
    ['zh-CN', {}, 'zh'],
    ['zh', {}, 'zh'],
    ['en-GB', {}, 'en'],
    ['fr', {}, 'en'],
    ['en-US', { stored: 'zh' }, 'zh'],
    ['en-US', { stored: 'fr' }, 'en'],
    ['zh-CN', { cookie: 'en' }, 'en'],
    ['en-US', { cookie: 'zh', stored: 'en' }, 'zh'],
  ])('browser %s with %o starts in %s', (browserLanguage, { cookie, stored }, expected) => {
    if (cookie) document.cookie = `theme=dark;path=/`;
    if (cookie) document.cookie = `locale=${cookie};path=/`;
    if (stored) localStorage.setItem('locale', stored);
    expect(makeI18n(browserLanguage).locale).toBe(expected);
  });

  test('a change is saved to the cookie and localStorage and survives a new instance', () => {
    const first = makeI18n('zh-CN');
    first.locale = 'en';
    expect(document.cookie).toMatch(/(^|; )locale=en(;|$)/);
    expect(localStorage.getItem('locale')).toBe('en');
    expect(makeI18n('zh-CN').locale).toBe('en');
  });

  test('the cookie is written for the whole site for one year', () => {
    const doc = { cookie: '' };
    new LocaleStore({ doc, storage: null }).write('zh');
    expect(doc.cookie).toBe('locale=zh;path=/;max-age=31536000;SameSite=Lax');
  });

  test('unavailable storage does not break locale selection', () => {
    const storage = {
      getItem: () => {
        throw new Error('denied');
      },
      setItem: () => {
        throw new Error('denied');
      },
    };
    const i18n = new I18n({
      translations: tables(),
      store: new LocaleStore({ doc: null, storage }),
      browserLanguage: 'zh',
    });
    expect(i18n.locale).toBe('zh');
    expect(() => i18n.toggle()).not.toThrow();
    expect(i18n.locale).toBe('en');
  });
});

describe('locale changes', () => {
  test('listeners get the new locale before the document is re-translated', () => {
    document.body.innerHTML = '<h1 id="title" data-i18n="nav.settings">System Settings</h1>';
    const i18n = makeI18n();
    const seen = [];
    i18n.onLocaleChange((locale) => seen.push([locale, document.getElementById('title').textContent]));
    i18n.toggle();
    expect(seen).toEqual([['zh', 'System Settings']]);
    expect(document.getElementById('title').textContent).toBe('系统设置');
  });

  test('setting the current or an unknown locale notifies nobody', () => {
    const i18n = makeI18n();
    const listener = vi.fn();
    i18n.onLocaleChange(listener);
    i18n.locale = 'en';
    i18n.locale = 'fr';
    expect(listener).not.toHaveBeenCalled();
    expect(i18n.locale).toBe('en');
  });

  test('an unregistered listener is not called again', () => {
    const i18n = makeI18n();
    const listener = vi.fn();
    const off = i18n.onLocaleChange(listener);
    i18n.toggle();
    off();
    i18n.toggle();
    expect(listener).toHaveBeenCalledTimes(1);
  });

  test('a failing listener does not stop the others', () => {
    const i18n = makeI18n();
    const after = vi.fn();
    vi.spyOn(console, 'error').mockImplementation(() => {});
    i18n.onLocaleChange(() => {
      throw new Error('page gone');
    });
    i18n.onLocaleChange(after);
    i18n.toggle();
    expect(after).toHaveBeenCalledWith('zh');
  });
});

describe('updateDOM', () => {
  test('translates texts, placeholders, titles and the document language', () => {
    document.body.innerHTML = `
      <span id="a" data-i18n="app.title"></span>
      <input id="b" data-i18n-placeholder="nav.settings">
      <button id="c" data-i18n-title="app.title"></button>`;
    const i18n = makeI18n('zh-CN');
    i18n.updateDOM();
    expect(document.getElementById('a').textContent).toBe('Orvanta 解决方案');
    expect(document.getElementById('b').getAttribute('placeholder')).toBe('系统设置');
    expect(document.getElementById('c').getAttribute('title')).toBe('Orvanta 解决方案');
    expect(document.documentElement.lang).toBe('zh');
  });
});

describe('mergeTranslations', () => {
  test('adds top-level entries to one locale and ignores unknown locales', () => {
    const i18n = makeI18n();
    i18n.mergeTranslations('en', { myPlugin: { hello: 'Hello {name}' } });
    i18n.mergeTranslations('fr', { myPlugin: { hello: 'Bonjour' } });
    expect(i18n.t('myPlugin.hello', { name: 'Ada' })).toBe('Hello Ada');
    expect(i18n.t('nav.settings')).toBe('System Settings');
    expect(i18n.translations.fr).toBeUndefined();
  });
});
