/**
 * Accessibility checks with axe-core (WCAG 2.0/2.1 A and AA rules) on every page in both
 * languages, also with each page's dialogs open; no critical or serious violation may
 * remain. Dialogs are also closed by Escape and must give the focus back.
 */
import assert from 'node:assert/strict';
import { after, afterEach, before, describe, test } from 'node:test';
import { AxeBuilder } from '@axe-core/playwright';
import { launchBrowser, openApp, waitForShell } from './harness.js';

const WCAG_TAGS = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'];
const BLOCKING = new Set(['critical', 'serious']);
const LANGUAGES = [
  { name: 'English', storage: { locale: 'en' } },
  { name: 'Chinese', storage: { locale: 'zh' } },
];

/**
 * Each page with the element that shows it is drawn, and its dialogs: how to open one,
 * the dialog that must then hold the focus.
 */
const PAGES = [
  { name: 'catalogue', hash: '#/solutions', ready: '.solution-card' },
  {
    name: 'solution detail',
    hash: '#/solution/local_web_dashboard',
    ready: '.hero-carousel',
    dialogs: [{ name: 'media viewer', opener: '.hero-carousel-slide.active', dialog: '.media-viewer' }],
  },
  { name: 'deploy', hash: '#/deploy/local_web_dashboard', ready: '.deploy-section' },
  { name: 'devices', hash: '#/devices', ready: '.device-mode-toggle' },
  { name: 'deployments', hash: '#/deployments', ready: '#deployments-list' },
  {
    name: 'management',
    hash: '#/management',
    ready: '.mgmt-table',
    dialogs: [
      { name: 'new solution', opener: '#btn-new-solution', dialog: '#solution-modal [role="dialog"]' },
      {
        name: 'edit solution',
        opener: 'tr[data-id="local_web_dashboard"] [data-row-action="edit"]',
        dialog: '#solution-modal [role="dialog"]',
        // A dialog opened inside it: Escape closes only the inner one first.
        before: '#solution-tab-contentFiles',
        nested: {
          name: 'file editor',
          opener: '[data-action="edit-content"]',
          dialog: '#content-edit-dialog [role="dialog"]',
        },
      },
    ],
  },
  {
    name: 'settings',
    hash: '#/settings',
    ready: '#api-keys-section .api-key-list',
    dialogs: [{ name: 'API docs', opener: '#api-docs-btn', dialog: '#api-docs-modal [role="dialog"]' }],
  },
];

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(() => browser?.close());

let app;
afterEach(() => app?.context.close());

/** The critical and serious violations on the page, one readable line each. */
async function blockingViolations(page) {
  const { violations } = await new AxeBuilder({ page }).withTags(WCAG_TAGS).analyze();
  return violations
    .filter((violation) => BLOCKING.has(violation.impact))
    .map(
      (violation) =>
        `${violation.id} (${violation.impact}): ${violation.nodes
          .slice(0, 3)
          .map((node) => node.target.join(' '))
          .join(', ')}`,
    );
}

const focusIsInside = (page, selector) =>
  page.evaluate((sel) => Boolean(document.querySelector(sel)?.contains(document.activeElement)), selector);

/**
 * Opens a dialog by keyboard, checks the focus moved in and axe finds nothing blocking,
 * does the same for a dialog opened inside it, and closes it with Escape.
 */
async function checkDialog(page, dialog) {
  const opener = page.locator(dialog.opener).first();
  await opener.focus();
  await page.keyboard.press('Enter');
  await page.locator(dialog.dialog).waitFor();
  assert.ok(await focusIsInside(page, dialog.dialog), `${dialog.name}: focus moves into the dialog`);
  assert.deepEqual(await blockingViolations(page), [], `${dialog.name} dialog`);
  if (dialog.before) {
    await page.locator(dialog.before).focus();
    await page.keyboard.press('Enter');
  }
  if (dialog.nested) {
    await page.locator(dialog.nested.opener).first().waitFor();
    await checkDialog(page, dialog.nested);
    assert.equal(await page.locator(dialog.dialog).count(), 1, `${dialog.name} stays open`);
  }
  await page.keyboard.press('Escape');
  await page.locator(dialog.dialog).waitFor({ state: 'detached' });
  assert.ok(
    await opener.evaluate((el) => el === document.activeElement),
    `${dialog.name}: focus returns to its opener`,
  );
}

for (const language of LANGUAGES) {
  describe(`accessibility in ${language.name}`, () => {
    for (const spec of PAGES) {
      test(`${spec.name}: no critical or serious violation, dialogs included`, async () => {
        app = await openApp(browser, { hash: spec.hash, storage: language.storage });
        const { page } = app;
        await waitForShell(page);
        await page.locator(spec.ready).first().waitFor({ timeout: 15000 });
        assert.deepEqual(await blockingViolations(page), [], `${spec.name} page`);

        for (const dialog of spec.dialogs ?? []) await checkDialog(page, dialog);
      });
    }
  });
}
