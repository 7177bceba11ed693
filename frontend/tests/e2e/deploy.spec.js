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

async function openDeploy(id) {
  app = await openApp(browser, { hash: `#/deploy/${id}` });
  await waitForShell(app.page);
  await app.page.locator('.deploy-section').first().waitFor();
  return app.page;
}

const text = (page, selector) => page.locator(selector).textContent();

describe('deploy page: local script sample', () => {
  test('a port out of range is refused in the page; a busy one fails the step with its reason', async () => {
    const page = await openDeploy('local_web_dashboard');
    let started = 0;
    page.on('request', (request) => request.url().endsWith('/api/deployments/start') && (started += 1));
    const port = page.locator('#input-install_dashboard-port');
    await port.fill('80');
    await page.locator('#deploy-btn-install_dashboard').click();
    await eventually(() => port.getAttribute('aria-invalid'), 'true', { message: 'aria-invalid' });
    assert.equal(await text(page, '#input-install_dashboard-port-error'), 'Port must be between 1024 and 65535');
    assert.equal(started, 0);

    // The backend's own port is taken: the script fails before it touches anything.
    await port.fill(new URL(baseUrl()).port);
    assert.equal(await port.getAttribute('aria-invalid'), null);
    await page.locator('#deploy-btn-install_dashboard').click();
    await eventually(() => text(page, '#status-install_dashboard'), 'Failed', { timeout: 20000, message: 'status' });
    assert.equal((await text(page, '#deploy-btn-install_dashboard')).trim(), 'Retry');
    assert.equal(await text(page, '#progress-step-install_dashboard'), 'Failed');
    assert.match(await page.locator('#progress-install_dashboard').getAttribute('class'), /failed/);
    assert.match(await text(page, '#progress-message-install_dashboard'), /is already in use/);
    const toasts = await page.locator('.toast').allTextContents();
    assert.ok(
      toasts.some((toast) => /^Install the dashboard: Failed: .*is already in use/.test(toast)),
      JSON.stringify(toasts),
    );
  });

  test('a slow answer that arrives after the user left draws nothing over the page now shown', async () => {
    app = await openApp(browser, { hash: '#/solutions' });
    const { page } = app;
    await waitForShell(page);
    await page.route(/\/api\/solutions\/local_web_dashboard\/deployment/, async (route) => {
      await new Promise((resolve) => setTimeout(resolve, 1500));
      await route.continue();
    });
    await page.evaluate(() => {
      window.location.hash = '#/deploy/local_web_dashboard';
    });
    await page.locator('.deploy-loading').waitFor();
    await page.evaluate(() => {
      window.location.hash = '#/deployments';
    });
    await page.locator('#deployments-list').waitFor();
    await page.waitForTimeout(2500);
    assert.equal(await page.locator('.deploy-section').count(), 0);
    assert.equal(await page.locator('#deployments-list').count(), 1);
    assert.deepEqual(app.pageErrors, []);
  });

  test('deploys end to end with live logs, advances, keeps the address for the next visit and removes it again', async () => {
    const page = await openDeploy('local_web_dashboard');
    const port = String(await freePort());
    const dashboardUrl = `http://127.0.0.1:${port}/`;
    await page.locator('#input-install_dashboard-port').fill(port);
    // In a browser the dashboard opens as a new window of the same context.
    const autoOpened = app.context.waitForEvent('page', { timeout: 30000 });
    await page.locator('#deploy-btn-install_dashboard').click();
    await eventually(() => text(page, '#status-install_dashboard'), 'Completed', { timeout: 30000, message: 'status' });
    assert.equal(await text(page, '#progress-value-install_dashboard'), '100%');
    assert.ok(Number(await text(page, '#logs-count-install_dashboard')) > 0);
    assert.match(await page.locator('#content-open_dashboard').getAttribute('class'), /expanded/);
    assert.match(await page.locator('#section-install_dashboard').getAttribute('class'), /completed/);

    assert.equal(await page.locator('#web-dashboard-url-open_dashboard').inputValue(), dashboardUrl);
    assert.equal(await page.locator('#web-dashboard-open-open_dashboard').isEnabled(), true);
    const dashboard = await autoOpened;
    await dashboard.waitForLoadState();
    assert.equal(dashboard.url(), dashboardUrl);
    await dashboard.close();
    const reopened = app.context.waitForEvent('page');
    await page.locator('#web-dashboard-open-open_dashboard').click();
    const second = await reopened;
    await second.waitForLoadState();
    assert.equal(second.url(), dashboardUrl);
    // Opening the page is optional: the solution counts as deployed.
    assert.match(await text(page, '#post-deployment-container'), /Deployment Complete/);

    // The data viewer fills the JSON endpoint's address from the typed port on Refresh.
    await page.locator('.data-channels-header[data-device-id="open_dashboard"]').click();
    const card = page.locator('#data-channels-body-open_dashboard .data-channel-card').first();
    assert.equal(await card.locator('.dc-val-cmd').textContent(), 'curl http://127.0.0.1:{{port}}/stats.json');
    await card.locator('.data-channel-refresh-btn').click();
    assert.equal(await card.locator('.dc-val-cmd').textContent(), `curl ${dashboardUrl}stats.json`);

    // Leaving and coming back: the running dashboard's address is still there, and the
    // history offers it as a link.
    await page.locator('.nav-item[data-page="deployments"]').click();
    await page.locator('.deployment-record-card').first().waitFor();
    const history = page.locator(`#deployments-list a[data-external-url="${dashboardUrl}"]`);
    assert.equal(await history.count(), 1);
    await page.goBack();
    await page.locator('#section-install_dashboard').waitFor();
    await eventually(() => page.locator('#web-dashboard-url-open_dashboard').inputValue(), dashboardUrl, {
      message: 'address after returning',
    });
    assert.match(await text(page, '#previous-run-install_dashboard'), new RegExp(dashboardUrl));

    // The dashboard keeps running after the deployment: take it down through the optional step.
    await page.locator('#section-header-remove_dashboard').click();
    await page.locator('#deploy-btn-remove_dashboard').click();
    await eventually(() => text(page, '#status-remove_dashboard'), 'Completed', { timeout: 30000, message: 'removal' });
    assert.deepEqual(app.pageErrors, []);
  });
});

describe('deploy page: SSH target sample', () => {
  const toastTexts = (page) => page.locator('.toast').allTextContents();

  test('an empty host and an empty password are refused with focus; a refused connection test says so', async () => {
    const page = await openDeploy('remote_system_monitor');
    let started = 0;
    page.on('request', (request) => request.url().endsWith('/api/deployments/start') && (started += 1));
    await page.locator('#ssh-host-install_monitor').fill('');
    await page.locator('#deploy-btn-install_monitor').click();
    await eventually(() => page.evaluate(() => document.activeElement?.id), 'ssh-host-install_monitor', {
      message: 'focus',
    });
    assert.ok((await toastTexts(page)).some((text) => text.includes('Please enter the device IP address')));
    await page.locator('#ssh-host-install_monitor').fill('127.0.0.1');
    await page.locator('#deploy-btn-install_monitor').click();
    await eventually(() => page.evaluate(() => document.activeElement?.id), 'ssh-pass-install_monitor', {
      message: 'focus',
    });
    assert.equal(started, 0);

    await page.locator('#ssh-port-install_monitor').fill(String(await freePort()));
    await page.locator('#ssh-pass-install_monitor').fill('secret');
    await page.locator('#test-ssh-install_monitor').click();
    await eventually(async () => (await toastTexts(page)).some((text) => text.startsWith('Error: ')), true, {
      timeout: 15000,
      message: 'connection test error toast',
    });
    assert.equal(await text(page, '#test-ssh-install_monitor'), 'Test Connection');
    // The host is remembered for the next visit, the password never.
    const memory = await page.evaluate(() => localStorage.getItem('deploy.ssh_memory.v1'));
    assert.match(memory, /127\.0\.0\.1/);
    assert.doesNotMatch(memory, /secret/);
  });

  test('switching presets and back keeps a completed step completed', async () => {
    const page = await openDeploy('remote_system_monitor');
    await page.locator('#section-header-check_monitor').click();
    await page.locator('#deploy-btn-check_monitor').click();
    await eventually(() => text(page, '#status-check_monitor'), 'Completed', { message: 'marked done' });
    await page.locator('.deploy-preset-btn[data-preset-id="home_lab"]').click();
    await page.locator('.deploy-preset-btn[data-preset-id="single_machine"]').click();
    await eventually(() => text(page, '#status-check_monitor'), 'Completed', { message: 'after switching back' });
    assert.deepEqual(app.pageErrors, []);
  });
});
