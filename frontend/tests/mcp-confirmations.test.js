// @vitest-environment jsdom
import { beforeEach, describe, expect, test, vi } from 'vitest';
import { syncConfirmations } from '../src/core/ai-commands/confirmation-dialog.js';
import { mcpEndpoint } from '../src/pages/settings/mcp-activity-card.js';

const REQUEST = {
  id: 'r1',
  client: 'Desk <b>Bot</b>',
  tool: 'start_deployment',
  action: 'Start a deployment',
  target: 'dash (desktop)',
};

/** A confirmations API whose pending list the test sets. */
function fakeApi(pending = [REQUEST]) {
  const api = {
    pending,
    confirmations: vi.fn(async () => api.pending),
    answer: vi.fn(async () => ({ success: true })),
  };
  return api;
}

const dialogs = () => document.querySelectorAll('.mcp-confirm-dialog');
const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

beforeEach(() => {
  document.body.innerHTML = '';
});

describe('assistant confirmations', () => {
  test('one dialog per request, named as text, with Deny focused; Allow answers and closes it', async () => {
    const api = fakeApi();
    await syncConfirmations(api);
    await syncConfirmations(api);
    expect(dialogs()).toHaveLength(1);
    const dialog = dialogs()[0];
    expect(dialog.textContent).toContain('Desk <b>Bot</b>');
    expect(dialog.querySelector('b')).toBeNull();
    expect(document.activeElement).toBe(dialog.querySelector('.mcp-deny'));
    dialog.querySelector('.mcp-allow').click();
    await flush();
    expect(api.answer).toHaveBeenCalledWith('r1', true);
    expect(dialogs()).toHaveLength(0);
  });

  test('a request answered elsewhere or expired loses its dialog; a 404 answer closes it too', async () => {
    const api = fakeApi();
    await syncConfirmations(api);
    api.pending = [];
    await syncConfirmations(api);
    expect(dialogs()).toHaveLength(0);

    api.pending = [{ ...REQUEST, id: 'r2' }];
    api.answer.mockRejectedValueOnce(Object.assign(new Error('gone'), { status: 404 }));
    await syncConfirmations(api);
    dialogs()[0].querySelector('.mcp-deny').click();
    await flush();
    expect(api.answer).toHaveBeenCalledWith('r2', false);
    expect(dialogs()).toHaveLength(0);
  });

  test('a failed answer keeps the dialog with the reason, so the user can try again', async () => {
    const api = fakeApi();
    api.answer.mockRejectedValueOnce(Object.assign(new Error('offline'), { status: 0 }));
    await syncConfirmations(api);
    dialogs()[0].querySelector('.mcp-allow').click();
    await flush();
    expect(dialogs()).toHaveLength(1);
    expect(document.querySelector('.mcp-confirm-error').textContent).toMatch(/offline/);
    expect(dialogs()[0].querySelector('.mcp-allow').disabled).toBe(false);
  });
});

test.each([
  ['/api', 'http://127.0.0.1:3260', 'http://127.0.0.1:3260/mcp'],
  ['http://127.0.0.1:4100/api', 'app://localhost', 'http://127.0.0.1:4100/mcp'],
])('the MCP address next to the API base %s', (apiBase, origin, expected) => {
  expect(mcpEndpoint(apiBase, origin)).toBe(expected);
});
