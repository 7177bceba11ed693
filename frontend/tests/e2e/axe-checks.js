/**
 * Accessibility checks shared by the browser tests: axe-core's WCAG 2.0/2.1 A and AA rules
 * (critical and serious findings block), and the keyboard behaviour of a dialog.
 */
import assert from 'node:assert/strict';
import { AxeBuilder } from '@axe-core/playwright';

const WCAG_TAGS = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'];
const BLOCKING = new Set(['critical', 'serious']);

/** The critical and serious violations on the page, one readable line each. */
export async function blockingViolations(page) {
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

/** Waits for the page's finite animations (a dialog fading in) to end: colours read mid-fade fail contrast. */
const animationsSettled = (page) =>
  page.evaluate(() =>
    Promise.all(
      document
        .getAnimations()
        .filter((animation) => animation.effect?.getComputedTiming().iterations !== Infinity)
        .map((animation) => animation.finished.catch(() => null)),
    ),
  );

const focusIsInside = (page, selector) =>
  page.evaluate((sel) => Boolean(document.querySelector(sel)?.contains(document.activeElement)), selector);

/**
 * Opens a dialog by keyboard, checks the focus moved in and axe finds nothing blocking,
 * does the same for a dialog opened inside it, and closes it with Escape.
 */
export async function checkDialog(page, dialog) {
  const opener = page.locator(dialog.opener).first();
  await opener.focus();
  await page.keyboard.press('Enter');
  await page.locator(dialog.dialog).waitFor();
  assert.ok(await focusIsInside(page, dialog.dialog), `${dialog.name}: focus moves into the dialog`);
  await animationsSettled(page);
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
