import assert from 'node:assert/strict';
import { after, afterEach, before, describe, test } from 'node:test';
import { baseUrl, eventually, freePort, launchBrowser, openApp, waitForShell } from './harness.js';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

let app;
afterEach(() => app?.context.close());

async function openDeploy(id, options = {}) {
  app = await openApp(browser, { hash: `#/deploy/${id}`, ...options });
  await waitForShell(app.page);
  await app.page.locator('.deploy-section').first().waitFor();
  return app.page;
}

const row = (page, stepId, checkId) => page.locator(`#checklist-${stepId} [data-check-id="${checkId}"]`);

describe('deploy page: the Check button', () => {
  test('a taken port is explained with its fix and nothing is deployed; a free one passes', async () => {
    const page = await openDeploy('local_web_dashboard');
    let started = 0;
    page.on('request', (request) => request.url().endsWith('/api/deployments/start') && (started += 1));
    const check = page.locator('#check-btn-install_dashboard');
    assert.equal((await check.textContent()).trim(), 'Check');

    // The backend's own port is in use.
    const busy = new URL(baseUrl()).port;
    await page.locator('#input-install_dashboard-port').fill(busy);
    await check.click();
    const ports = row(page, 'install_dashboard', 'ports');
    await ports.waitFor();
    assert.match(await ports.getAttribute('class'), /failed/);
    assert.equal(await ports.locator('.deploy-check-title').textContent(), 'Port free');
    assert.match(await ports.locator('.deploy-check-fix').textContent(), new RegExp(`Port ${busy} is in use`));
    assert.match(
      await page.locator('#checklist-install_dashboard .deploy-checklist-head').textContent(),
      /Some checks failed/,
    );
    assert.match(await row(page, 'install_dashboard', 'tools').getAttribute('class'), /passed/);
    assert.equal(started, 0, 'checking deploys nothing');

    await page.locator('#input-install_dashboard-port').fill(String(await freePort()));
    await check.click();
    await eventually(
      () => page.locator('#checklist-install_dashboard .deploy-checklist-head').textContent(),
      'Pre-deploy check: All checks passed: this step can be deployed.',
      { timeout: 10000, message: 'checklist head' },
    );
    assert.equal(started, 0);
  });

  test('the checklist speaks Chinese, and Docker problems link to the Docker fix-up', async () => {
    const page = await openDeploy('mqtt_sensor_stack', { locale: 'zh-CN', storage: { locale: 'zh' } });
    const check = page.locator('#check-btn-deploy_local');
    assert.equal((await check.textContent()).trim(), '检查');
    await check.click();
    const head = page.locator('#checklist-deploy_local .deploy-checklist-head');
    await head.waitFor({ timeout: 15000 });
    assert.match(await head.textContent(), /^部署前检查/);
    const failed = page.locator('#checklist-deploy_local .deploy-check-item.failed');
    if ((await failed.count()) === 0) return; // Docker works on this machine: nothing to fix
    const dockerFix = page.locator('#checklist-deploy_local .deploy-check-docker-fix').first();
    if ((await dockerFix.count()) === 0) return; // a problem without an automatic fix
    assert.equal((await dockerFix.textContent()).trim(), '修复 Docker...');
    await dockerFix.click();
    await page.locator('#docker-install-dialog').waitFor();
    await page.locator('#docker-install-dialog #dialog-cancel').click();
    assert.equal(await page.locator('#docker-install-dialog').count(), 0);
  });
});
