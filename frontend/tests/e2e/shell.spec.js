import assert from 'node:assert/strict';
import { after, afterEach, before, beforeEach, describe, test } from 'node:test';
import en from '../../src/core/i18n/locales/en.js';
import zh from '../../src/core/i18n/locales/zh.js';
import { baseUrl, eventually, launchBrowser, openApp, waitForShell } from './harness.js';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(() => browser?.close());

describe('start-up', () => {
  let app;
  beforeEach(async () => {
    app = await openApp(browser);
  });
  afterEach(() => app.context.close());

  test('the splash goes away and the shell shows the first page', async () => {
    const { page, pageErrors } = app;
    await waitForShell(page);
    assert.equal(await page.locator('#splash-screen').count(), 0);
    assert.deepEqual(await navLabels(page), ['Solutions', 'Devices', 'Deployments', 'Management', 'System Settings']);
    assert.equal(await page.locator('#page-title').textContent(), 'Solutions');
    assert.equal(await page.locator('.nav-item.active').getAttribute('data-page'), 'solutions');
    assert.equal(await page.evaluate(() => typeof window.__APP_META__?.editor_enabled), 'boolean');
    assert.deepEqual(pageErrors, []);
  });

  test('sidebar navigation updates the header, the highlight and the address', async () => {
    const { page } = app;
    await waitForShell(page);
    await page.locator('.nav-item[data-page="settings"]').click();
    await eventually(() => page.locator('#page-title').textContent(), 'System Settings', { message: 'header' });
    assert.equal(await page.evaluate(() => location.hash), '#/settings');
    assert.equal(await page.locator('.nav-item.active').getAttribute('data-page'), 'settings');
    assert.equal(await page.title(), 'System Settings - Orvanta Solution');
  });
});

describe('language toggle', () => {
  let app;
  beforeEach(async () => {
    app = await openApp(browser, { locale: 'en-US' });
  });
  afterEach(() => app.context.close());

  test('switches every shell text and current-lang, and a reload keeps the language', async () => {
    const { page, pageErrors } = app;
    await waitForShell(page);
    await expectShellIn(page, 'en');

    await page.locator('#lang-toggle').click();
    await expectShellIn(page, 'zh');

    await page.reload();
    await waitForShell(page);
    await expectShellIn(page, 'zh');

    await page.locator('#lang-toggle').click();
    await expectShellIn(page, 'en');
    assert.deepEqual(pageErrors, []);
  });
});

describe('focus mode', () => {
  let app;
  afterEach(() => app.context.close());

  test('an empty hash opens the focus solution with the Solutions item highlighted', async () => {
    app = await openApp(browser, { storage: { focusModeEnabled: 'true', focusSolutionId: 'focus-demo' } });
    const { page } = app;
    await waitForShell(page);
    await eventually(() => page.evaluate(() => location.hash), '#/solution/focus-demo', { message: 'address' });
    assert.equal(await page.locator('.nav-item.active').getAttribute('data-page'), 'solutions');

    await page.locator('.nav-item[data-page="devices"]').click();
    await eventually(() => page.evaluate(() => location.hash), '#/devices', { message: 'address' });
    await page.locator('.nav-item[data-page="solutions"]').click();
    await eventually(() => page.evaluate(() => location.hash), '#/solution/focus-demo', { message: 'address' });
  });
});

describe('host mode', () => {
  let context;
  afterEach(() => context?.close());

  test('a page served by the backend takes its own port and never asks the host for it', async () => {
    context = await browser.newContext();
    // Stands in for the bridge the desktop host injects; records every command.
    await context.addInitScript(() => {
      window.__hostCalls = [];
      window.__ORVANTA_HOST__ = {
        invoke: async (command, args) => {
          window.__hostCalls.push(command);
          if (command === 'get_backend_port') return 1;
          throw 'unsupported';
        },
      };
    });
    const page = await context.newPage();
    const apiRequests = [];
    page.on('request', (request) => {
      if (request.url().includes('/api/')) apiRequests.push(request.url());
    });
    await page.goto(`${baseUrl()}/`);
    await waitForShell(page);
    assert.deepEqual(await page.evaluate(() => window.__hostCalls), []);
    assert.equal(await page.evaluate(() => window.__BACKEND_PORT__), Number(new URL(baseUrl()).port));
    assert.ok(apiRequests.includes(`${baseUrl()}/api/health`), `requests: ${apiRequests}`);
    assert.ok(apiRequests.includes(`${baseUrl()}/api/meta`), `requests: ${apiRequests}`);
  });
});

// Helpers

const TABLES = { en, zh };

const lookup = (table, key) => key.split('.').reduce((node, part) => node?.[part], table);

function navLabels(page) {
  return page.locator('.nav-item span').allTextContents();
}

/** Every data-i18n text of the shell shows the table's text; the button and lang attribute agree. */
async function expectShellIn(page, locale) {
  const texts = () =>
    page.$$eval('#app [data-i18n]', (els) => els.map((el) => [el.getAttribute('data-i18n'), el.textContent]));
  const keys = (await texts()).map(([key]) => key);
  assert.ok(keys.length >= 7, `shell texts found: ${keys}`);
  const expected = keys.map((key) => [key, lookup(TABLES[locale], key)]);
  await eventually(texts, expected, { message: `shell texts in ${locale}` });
  assert.equal(await page.locator('#current-lang').textContent(), locale.toUpperCase());
  assert.equal(await page.getAttribute('html', 'lang'), locale);
}
