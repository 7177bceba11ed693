/** The local script sample deployed after switching the page to Chinese. */
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { baseUrl, eventually, freePort, launchBrowser, openApp, waitForShell } from './harness.js';

const STEP = 'install_dashboard';
const REMOVAL = 'remove_dashboard';
const DEPLOY_TIMEOUT_MS = 30000;

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

const text = async (page, selector) => (await page.locator(selector).textContent()).trim();

describe('deploy page in Chinese', () => {
  let app;
  after(() => app?.context.close());

  test('the language control redraws the page in Chinese; a failure and a deployment show Chinese status texts', async () => {
    app = await openApp(browser, { hash: '#/deploy/local_web_dashboard' });
    const { page } = app;
    await waitForShell(page);
    await page.locator(`#deploy-btn-${STEP}`).waitFor();
    await page.locator('#lang-toggle').click();
    await eventually(() => text(page, `#deploy-btn-${STEP}`), '立即部署', { message: 'action label' });
    assert.match(await page.locator(`#section-header-${STEP}`).textContent(), /安装仪表盘/);
    assert.ok(['待部署', '就绪'].includes(await text(page, `#status-${STEP}`)));
    assert.equal(await page.evaluate(() => localStorage.getItem('locale')), 'zh');

    // A port out of range is refused in the page, in Chinese.
    await page.locator(`#input-${STEP}-port`).fill('80');
    await page.locator(`#deploy-btn-${STEP}`).click();
    await eventually(() => text(page, `#input-${STEP}-port-error`), '端口必须在 1024 到 65535 之间', {
      message: 'field message',
    });
    // The backend's own port is taken: the step fails with the script's reason.
    await page.locator(`#input-${STEP}-port`).fill(new URL(baseUrl()).port);
    await page.locator(`#deploy-btn-${STEP}`).click();
    await eventually(() => text(page, `#status-${STEP}`), '失败', { timeout: DEPLOY_TIMEOUT_MS, message: 'status' });
    assert.equal(await text(page, `#deploy-btn-${STEP}`), '重试');
    assert.equal(await text(page, `#progress-step-${STEP}`), '失败');
    const toasts = await page.locator('.toast').allTextContents();
    assert.ok(
      toasts.some((toast) => toast.startsWith('安装仪表盘: 失败: ')),
      JSON.stringify(toasts),
    );

    await page.locator(`#input-${STEP}-port`).fill(String(await freePort()));
    await page.locator(`#deploy-btn-${STEP}`).click();
    await eventually(() => text(page, `#status-${STEP}`), '已完成', { timeout: DEPLOY_TIMEOUT_MS, message: 'status' });
    assert.equal(await text(page, `#deploy-btn-${STEP}`), '已完成');
    assert.equal(await text(page, `#progress-value-${STEP}`), '100%');
    assert.equal(
      await page.locator(`#logs-viewer-${STEP} .log-viewer-row.success .msg`).last().textContent(),
      '已完成',
    );
    assert.ok((await page.locator('.toast').allTextContents()).includes('安装仪表盘: 已完成'));

    // The dashboard outlives the deployment: take it down again.
    await page.locator(`#section-header-${REMOVAL}`).click();
    await page.locator(`#deploy-btn-${REMOVAL}`).click();
    await eventually(() => text(page, `#status-${REMOVAL}`), '已完成', {
      timeout: DEPLOY_TIMEOUT_MS,
      message: 'removal',
    });
    assert.deepEqual(app.pageErrors, []);
  });
});
