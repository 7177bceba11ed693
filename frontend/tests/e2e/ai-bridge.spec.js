/**
 * The AI command bridge in Chromium: the page reports where it is, and the commands an
 * assistant queues for it (through the MCP tools) are carried out visibly, each once.
 */
import assert from 'node:assert/strict';
import { after, afterEach, before, describe, test } from 'node:test';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { baseUrl, eventually, freePort, launchBrowser, openApp, waitForShell } from './harness.js';

let browser;
let client;
let app;

const tool = async (name, args = {}) => {
  const result = await client.callTool({ name, arguments: args });
  assert.equal(result.isError, false, result.content?.[0]?.text);
  return JSON.parse(result.content[0].text);
};

/** The window the user looks at, or null before any page polled. */
const status = async () => {
  const result = await client.callTool({ name: 'ui_status', arguments: {} });
  return result.isError ? null : JSON.parse(result.content[0].text);
};

before(async () => {
  browser = await launchBrowser();
  client = new Client({ name: 'bridge test', version: '1.0.0' });
  await client.connect(new StreamableHTTPClientTransport(new URL('/mcp', baseUrl())));
});
after(async () => {
  await client?.close();
  await browser?.close();
});
afterEach(() => app?.context.close());

async function openVisible(hash) {
  app = await openApp(browser, { hash });
  await waitForShell(app.page);
}

describe('AI command bridge', () => {
  test('the page reports its route; navigate and open_solution move it', async () => {
    await openVisible('#/devices');
    await eventually(async () => (await status())?.route, 'devices', { timeout: 8000, message: 'reported route' });
    await tool('ui_open_solution', { solution_id: 'local_web_dashboard' });
    await app.page.waitForURL(/#\/solution\/local_web_dashboard/, { timeout: 8000 });
    await eventually(
      async () => (await status())?.params,
      { id: 'local_web_dashboard' },
      { timeout: 8000, message: 'params' },
    );
    await tool('ui_navigate', { route: 'deployments' });
    await app.page.waitForURL(/#\/deployments/, { timeout: 8000 });
  });

  test('queued commands fill the form highlighted and press Deploy once the user allows it, each once', async () => {
    await openVisible('#/deploy/local_web_dashboard');
    const { page } = app;
    await page.locator('#input-install_dashboard-port').waitFor();
    let starts = 0;
    page.on('request', (request) => request.url().endsWith('/api/deployments/start') && (starts += 1));
    const port = String(await freePort());
    // This page is the one the user looks at once it polled (a closed one polled before).
    await eventually(async () => (await status())?.route, 'deploy', { timeout: 8000, message: 'visible page' });

    await tool('ui_fill_form', {
      form_id: `#content-install_dashboard`,
      values: { '#input-install_dashboard-port': port },
      animate_delay: 0,
    });
    await page.locator('#input-install_dashboard-port.ai-command-highlight').waitFor({ timeout: 8000 });
    assert.equal(await page.locator('#input-install_dashboard-port').inputValue(), port);

    // Pressing Deploy is a deployment: the app asks first.
    const click = client.callTool({
      name: 'ui_click_button',
      arguments: { button_id: 'deploy-btn-install_dashboard' },
    });
    const dialog = page.locator('.mcp-confirm-dialog');
    await dialog.waitFor({ timeout: 8000 });
    assert.match(await dialog.textContent(), /bridge test wants to: Press the button "deploy-btn-install_dashboard"/);
    await dialog.locator('.mcp-allow').click();
    assert.equal((await click).isError, false);
    await page.locator('#deploy-btn-install_dashboard.ai-command-highlight').waitFor({ timeout: 8000 });
    await eventually(() => page.locator('#status-install_dashboard').textContent(), 'Completed', {
      timeout: 30000,
      message: 'status',
    });
    // Later polls bring nothing new: the commands ran once.
    await page.waitForTimeout(4500);
    assert.equal(starts, 1);
    assert.equal(await page.locator('#input-install_dashboard-port').inputValue(), port);

    await page.locator('#section-header-remove_dashboard').click();
    await page.locator('#deploy-btn-remove_dashboard').click();
    await eventually(() => page.locator('#status-remove_dashboard').textContent(), 'Completed', {
      timeout: 30000,
      message: 'removal',
    });
    assert.deepEqual(app.pageErrors, []);
  });

  test('a hidden window polls nothing; command requests with a malformed session are refused', async () => {
    await openVisible('#/solutions');
    const { page } = app;
    let polls = 0;
    page.on('request', (request) => request.url().includes('/api/ai/commands/') && (polls += 1));
    await page.evaluate(() => {
      Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'hidden' });
    });
    await page.waitForTimeout(4500);
    assert.equal(polls, 0);
    await page.evaluate(() => {
      Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'visible' });
      document.dispatchEvent(new Event('visibilitychange'));
    });
    await eventually(() => polls, 1, { timeout: 1000, message: 'poll on becoming visible' });

    const bad = await fetch(new URL('/api/ai/commands/not-a-session', baseUrl()));
    assert.equal(bad.status, 422);
    const report = await fetch(new URL('/api/ai/activity', baseUrl()), {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ session_id: '../x', route: 'solutions', params: {} }),
    });
    assert.equal(report.status, 422);
  });
});
