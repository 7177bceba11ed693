/**
 * The main journey by keyboard only (Tab, Shift+Tab, Enter, Space, Escape and arrows):
 * catalogue → solution detail → deploy the local sample → deployments → settings, where
 * an API key is created (and deleted again). Typing a port and a key name is the only
 * other input.
 */
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { eventually, freePort, launchBrowser, openApp, waitForShell } from './harness.js';

const SOLUTION = 'local_web_dashboard';
const INSTALL = 'install_dashboard';
const MAX_TAB_STOPS = 120;

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(() => browser?.close());

const isFocused = (page, selector) => page.evaluate((sel) => Boolean(document.activeElement?.matches(sel)), selector);

/** Presses Tab (or Shift+Tab) until the element matching `selector` has the focus. */
async function tabTo(page, selector, { backwards = false } = {}) {
  for (let stop = 0; stop < MAX_TAB_STOPS; stop += 1) {
    if (await isFocused(page, selector)) return;
    await page.keyboard.press(backwards ? 'Shift+Tab' : 'Tab');
  }
  const focused = await page.evaluate(() => document.activeElement?.outerHTML.slice(0, 120));
  assert.fail(`Tab never reached ${selector}; the focus is on ${focused}`);
}

const focusIsLost = (page) => page.evaluate(() => !document.activeElement || document.activeElement === document.body);
const text = async (page, selector) => (await page.locator(selector).textContent()).trim();

describe('keyboard-only journey', () => {
  let app;
  after(() => app?.context.close());

  test('finds, deploys and checks the local sample, then creates an API key', async () => {
    app = await openApp(browser, { hash: '#/solutions', storage: { locale: 'en' } });
    const { page, context } = app;
    await waitForShell(page);
    await page.locator('.solution-card').first().waitFor();

    // The type filter is a tab list: arrows move the selection and the focus stays on it.
    await tabTo(page, '.filter-tab[aria-selected="true"]');
    await page.keyboard.press('ArrowRight');
    await eventually(() => isFocused(page, '#filter-tab-solution[aria-selected="true"]'), true, {
      message: 'arrow selects the next tab',
    });
    await page.keyboard.press('ArrowLeft');
    await eventually(() => isFocused(page, '#filter-tab-all[aria-selected="true"]'), true, {
      message: 'arrow back',
    });

    await tabTo(page, `.solution-card[data-solution-id="${SOLUTION}"]`);
    await page.keyboard.press('Enter');
    await page.locator('#start-deploy-btn').waitFor();

    // The picture opens with Enter and closes with Escape, giving the focus back.
    await tabTo(page, '.hero-carousel-slide.active');
    await page.keyboard.press('Enter');
    await page.locator('.media-viewer').waitFor();
    await page.keyboard.press('Escape');
    await page.locator('.media-viewer').waitFor({ state: 'detached' });
    assert.ok(await isFocused(page, '.hero-carousel-slide.active'), 'focus back on the slide');

    await tabTo(page, '#start-deploy-btn', { backwards: true });
    await page.keyboard.press('Enter');
    await page.locator(`#deploy-btn-${INSTALL}`).waitFor();

    // A step header opens and closes its section with Enter and Space.
    const header = `#section-header-${INSTALL}`;
    const expanded = () => page.locator(header).getAttribute('aria-expanded');
    await tabTo(page, header);
    const before = await expanded();
    await page.keyboard.press('Space');
    assert.notEqual(await expanded(), before);
    await page.keyboard.press('Enter');
    assert.equal(await expanded(), before);
    if (before !== 'true') await page.keyboard.press('Enter');

    await tabTo(page, `#input-${INSTALL}-port`);
    await page.keyboard.press('ControlOrMeta+a');
    await page.keyboard.type(String(await freePort()));
    const dashboard = context.waitForEvent('page', { timeout: 30000 });
    await tabTo(page, `#deploy-btn-${INSTALL}`);
    await page.keyboard.press('Enter');
    await eventually(() => text(page, `#status-${INSTALL}`), 'Completed', { timeout: 30000, message: 'status' });
    await (await dashboard).close();
    await page.bringToFront();
    assert.equal(await focusIsLost(page), false, 'the focus stays on the page after the run');

    await tabTo(page, '.nav-item[data-page="deployments"]', { backwards: true });
    await page.keyboard.press('Enter');
    await page.locator('.deployment-record-card').first().waitFor();
    const expand = page.locator('.deployment-group-expand, .deployment-record-expand').first();
    if ((await expand.count()) > 0) {
      await tabTo(page, '.deployment-group-expand, .deployment-record-expand');
      await page.keyboard.press('Enter');
      assert.equal(await expand.getAttribute('aria-expanded'), 'true');
    }

    await tabTo(page, '.nav-item[data-page="settings"]', { backwards: true });
    await page.keyboard.press('Enter');
    // Switching the language redraws the page but leaves the focus where it was.
    await tabTo(page, '#lang-toggle');
    await page.keyboard.press('Enter');
    await eventually(() => page.locator('#current-lang').textContent(), 'ZH', { message: 'language' });
    assert.ok(await isFocused(page, '#lang-toggle'), 'focus stays on the language control');
    await page.keyboard.press('Enter');
    await eventually(() => page.locator('#current-lang').textContent(), 'EN', { message: 'language back' });
    await page.locator('#new-key-name').waitFor();

    await tabTo(page, '#new-key-name');
    const name = `keyboard-${Date.now()}`;
    await page.keyboard.type(name);
    await tabTo(page, '#create-key-btn');
    await page.keyboard.press('Space');
    await page.locator('#new-key-display .api-new-key-value').waitFor();
    await eventually(async () => (await page.locator('.api-key-name').allTextContents()).includes(name), true, {
      message: 'key listed',
    });

    // Deleting it asks first: Escape keeps the key and gives the focus back, Enter confirms.
    const remove = `.delete-key-btn[data-key-name="${name}"]`;
    await tabTo(page, remove);
    await page.keyboard.press('Enter');
    await page.locator('.confirm-dialog').waitFor();
    assert.ok(await isFocused(page, '.confirm-dialog .confirm-ok'), 'focus in the question');
    await page.keyboard.press('Escape');
    await page.locator('.confirm-dialog').waitFor({ state: 'detached' });
    assert.ok(await isFocused(page, remove), 'focus back on the delete button');
    await page.keyboard.press('Enter');
    await page.locator('.confirm-dialog').waitFor();
    await page.keyboard.press('Enter');
    await eventually(async () => (await page.locator('.api-key-name').allTextContents()).includes(name), false, {
      message: 'key deleted',
    });

    // Take the sample down again (not part of the journey; the dashboard must not outlive the test).
    await page.evaluate((id) => {
      window.location.hash = `#/deploy/${id}`;
    }, SOLUTION);
    await page.locator('#section-header-remove_dashboard').waitFor();
    if ((await page.locator('#section-header-remove_dashboard').getAttribute('aria-expanded')) !== 'true')
      await page.locator('#section-header-remove_dashboard').click();
    await page.locator('#deploy-btn-remove_dashboard').click();
    await eventually(() => text(page, '#status-remove_dashboard'), 'Completed', { timeout: 30000, message: 'removed' });
  });
});
