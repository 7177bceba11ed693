/**
 * Accessibility checks with axe-core (WCAG 2.0/2.1 A and AA rules) on every page in both
 * languages, also with each page's dialogs open; no critical or serious violation may
 * remain. Dialogs are also closed by Escape and must give the focus back.
 */
import assert from 'node:assert/strict';
import { after, afterEach, before, describe, test } from 'node:test';
import { blockingViolations, checkDialog } from './axe-checks.js';
import { launchBrowser, openApp, waitForShell } from './harness.js';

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
