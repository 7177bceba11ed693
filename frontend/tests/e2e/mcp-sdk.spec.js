/**
 * An assistant connected with the official MCP client library drives the real service:
 * it browses the catalogue, deploys a sample once the user allows it in the app (here,
 * Chromium), follows the log to its end, and reads a denial as a clean tool error.
 */
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { McpError } from '@modelcontextprotocol/sdk/types.js';
import { baseUrl, eventually, freePort, launchBrowser, openApp, waitForShell } from './harness.js';

const CLIENT_NAME = 'e2e assistant';
let browser;
let app;
let client;

/** A client of the service's /mcp endpoint, connected. */
async function connect(name = CLIENT_NAME) {
  const mcp = new Client({ name, version: '1.0.0' });
  await mcp.connect(new StreamableHTTPClientTransport(new URL('/mcp', baseUrl())));
  return mcp;
}

/** The JSON a tool answered (its first text content). */
function resultJson(result) {
  assert.equal(result.isError, false, result.content?.[0]?.text);
  return JSON.parse(result.content[0].text);
}

/** Calls a tool that needs approval and answers the dialog the app shows. */
async function callConfirmed(name, args, button) {
  const pending = client.callTool({ name, arguments: args });
  const dialog = app.page.locator('.mcp-confirm-dialog');
  await dialog.waitFor({ timeout: 10000 });
  const text = await dialog.textContent();
  await dialog.locator(button).click();
  await dialog.waitFor({ state: 'detached' });
  return { result: await pending, text };
}

before(async () => {
  browser = await launchBrowser();
  app = await openApp(browser, { hash: '#/solutions' });
  await waitForShell(app.page);
  client = await connect();
});
after(async () => {
  await client?.close();
  await app?.context.close();
  await browser?.close();
});

describe('MCP client', () => {
  test('lists the tools with their schemas and searches the catalogue', async () => {
    const { tools } = await client.listTools();
    const names = tools.map((tool) => tool.name);
    for (const name of ['list_solutions', 'get_deploy_guide', 'start_deployment', 'get_deployment', 'ui_fill_form']) {
      assert.ok(names.includes(name), name);
    }
    assert.ok(tools.every((tool) => tool.inputSchema.type === 'object'));

    const all = resultJson(await client.callTool({ name: 'list_solutions', arguments: {} }));
    const found = resultJson(
      await client.callTool({ name: 'list_solutions', arguments: { query: 'DASHBOARD python' } }),
    );
    assert.ok(all.length > found.length && found.length > 0);
    assert.ok(found.some((solution) => solution.id === 'local_web_dashboard'));
    const guide = resultJson(
      await client.callTool({ name: 'get_deploy_guide', arguments: { solution_id: 'local_web_dashboard' } }),
    );
    assert.ok(guide.presets.some((preset) => preset.id === 'desktop'));
  });

  test('serves the solutions documents as resources', async () => {
    const { resources } = await client.listResources();
    const uri = 'solution://local_web_dashboard/guide.md';
    assert.ok(resources.some((resource) => resource.uri === uri && resource.mimeType === 'text/markdown'));
    const { contents } = await client.readResource({ uri });
    assert.match(contents[0].text, /^## /m);
    await assert.rejects(
      client.readResource({ uri: 'solution://local_web_dashboard/../../etc/passwd' }),
      /No document/,
    );
  });

  test('bad input: unknown tools and arguments against the schema are protocol errors; unknown ids are tool errors', async () => {
    await assert.rejects(
      client.callTool({ name: 'format_disk', arguments: {} }),
      (err) => err instanceof McpError && err.code === -32602,
    );
    await assert.rejects(
      client.callTool({ name: 'get_deployment', arguments: { deployment_id: 'x', limit: 5000 } }),
      /arguments\.limit: must be at most 1000/,
    );
    const missing = await client.callTool({ name: 'get_solution', arguments: { solution_id: 'no_such_thing' } });
    assert.equal(missing.isError, true);
    assert.match(missing.content[0].text, /No solution with id "no_such_thing"/);
    const noSession = await client.callTool({
      name: 'ui_navigate',
      arguments: { route: 'devices', session_id: '00000000-0000-4000-8000-000000000000' },
    });
    assert.equal(noSession.isError, true);
    assert.match(noSession.content[0].text, /No app session/);
  });

  test('a deployment runs once the user allows it, and its log is read to the end', async () => {
    const port = String(await freePort());
    const start = (stepId, inputs = {}) => ({
      solution_id: 'local_web_dashboard',
      preset_id: 'desktop',
      selected_devices: [stepId],
      device_connections: { [stepId]: {} },
      options: { user_inputs: inputs },
    });
    const { result, text } = await callConfirmed(
      'start_deployment',
      start('install_dashboard', { port }),
      '.mcp-allow',
    );
    assert.match(text, /e2e assistant wants to: Start a deployment/);
    assert.match(text, /local_web_dashboard \(desktop\), install_dashboard/);
    const { deployment_id: id } = resultJson(result);

    let cursor = 0;
    const messages = [];
    for (let page = 0; page < 200; page += 1) {
      const answer = resultJson(
        await client.callTool({ name: 'get_deployment', arguments: { deployment_id: id, cursor, limit: 5 } }),
      );
      messages.push(...answer.logs);
      cursor = answer.next_cursor;
      if (answer.finished) {
        assert.equal(answer.deployment.status, 'completed', JSON.stringify(messages.slice(-5)));
        break;
      }
      if (answer.logs.length === 0) await new Promise((resolve) => setTimeout(resolve, 200));
    }
    assert.equal(messages.at(-1)?.type, 'deployment_completed');
    assert.ok(messages.some((message) => message.type === 'log'));
    const history = resultJson(
      await client.callTool({ name: 'list_deployments', arguments: { solution_id: 'local_web_dashboard' } }),
    );
    assert.equal(history.deployments[0].id, id);

    // Take the dashboard down again, through the same consent.
    const removal = await callConfirmed('start_deployment', start('remove_dashboard'), '.mcp-allow');
    const removalId = resultJson(removal.result).deployment_id;
    await eventually(
      async () =>
        resultJson(await client.callTool({ name: 'get_deployment', arguments: { deployment_id: removalId } })).finished,
      true,
      { timeout: 30000, message: 'removal finished' },
    );
  });

  test('a denied deployment fails cleanly and starts nothing; the settings page shows the calls, password masked', async () => {
    const before = resultJson(await client.callTool({ name: 'list_deployments', arguments: {} })).deployments.length;
    const { result } = await callConfirmed(
      'start_deployment',
      {
        solution_id: 'local_web_dashboard',
        selected_devices: ['install_dashboard'],
        device_connections: { install_dashboard: { password: 'hunter2-secret' } },
      },
      '.mcp-deny',
    );
    assert.equal(result.isError, true);
    assert.match(result.content[0].text, /denied/);
    const afterwards = resultJson(await client.callTool({ name: 'list_deployments', arguments: {} })).deployments
      .length;
    assert.equal(afterwards, before);

    await app.page.evaluate(() => {
      window.location.hash = '#/settings';
    });
    const card = app.page.locator('#mcp-activity-card');
    await card.locator('.mcp-call-denied').first().waitFor();
    const log = await card.textContent();
    assert.match(log, /e2e assistant/);
    assert.match(log, /Denied by you/);
    assert.doesNotMatch(log, /hunter2-secret/);
    assert.deepEqual(app.pageErrors, []);
  });

  test('another origin cannot reach the endpoint', async () => {
    const response = await fetch(new URL('/mcp', baseUrl()), {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Origin: 'http://evil.example' },
      body: JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'initialize', params: {} }),
    });
    assert.equal(response.status, 403);
  });
});
