// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { alertDialog, confirmDialog, promptDialog } from '../src/core/dialogs.js';
import { escapeHtml } from '../src/core/escape.js';
import { ToastManager } from '../src/core/toast.js';

const MARKUP = '<img src=x onerror="alert(1)"> & \'quoted\'';

const overlay = () => document.querySelector('.confirm-overlay');
const press = (key, target = document.activeElement ?? document.body) =>
  target.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true }));
const clickOutside = () => overlay().dispatchEvent(new MouseEvent('click', { bubbles: true }));
const click = (selector) => document.querySelector(selector).click();

/** Settles within the same tick or reports that the dialog is still open. */
const answerOf = (promise) => Promise.race([promise, new Promise((resolve) => setTimeout(() => resolve('open'), 0))]);

beforeEach(() => {
  document.body.innerHTML = '';
});

describe('escapeHtml', () => {
  test.each([
    ['<b>x</b>', '&lt;b&gt;x&lt;/b&gt;'],
    ['a & b', 'a &amp; b'],
    ['"double" \'single\'', '&quot;double&quot; &#39;single&#39;'],
    [null, ''],
    [undefined, ''],
    [42, '42'],
  ])('%o → %s', (text, markup) => {
    expect(escapeHtml(text)).toBe(markup);
  });

  test('escaped text is safe inside an attribute value', () => {
    const div = document.createElement('div');
    div.innerHTML = `<span title="${escapeHtml('" onmouseover="x')}"></span>`;
    expect(div.firstChild.getAttributeNames()).toEqual(['title']);
  });
});

describe('dialogs', () => {
  test('messages with markup are shown literally and the default buttons are Chinese', async () => {
    const answer = confirmDialog(MARKUP);
    expect(document.querySelector('.confirm-message').textContent).toBe(MARKUP);
    expect(document.querySelector('.confirm-message img')).toBeNull();
    expect([...document.querySelectorAll('.confirm-actions button')].map((b) => [b.className, b.textContent])).toEqual([
      ['btn btn-secondary confirm-cancel', '取消'],
      ['btn btn-primary confirm-ok', '确定'],
    ]);
    expect(document.querySelector('.confirm-dialog').getAttribute('role')).toBe('dialog');
    click('.confirm-ok');
    expect(await answer).toBe(true);
    expect(overlay()).toBeNull();
  });

  test.each([
    ['alert', 'OK', () => alertDialog('m'), () => click('.confirm-ok'), undefined],
    ['alert', 'Escape', () => alertDialog('m'), () => press('Escape'), undefined],
    ['alert', 'Enter', () => alertDialog('m'), () => press('Enter'), undefined],
    ['alert', 'outside click', () => alertDialog('m'), clickOutside, undefined],
    ['confirm', 'OK', () => confirmDialog('m'), () => click('.confirm-ok'), true],
    ['confirm', 'Cancel', () => confirmDialog('m'), () => click('.confirm-cancel'), false],
    ['confirm', 'Escape', () => confirmDialog('m'), () => press('Escape'), false],
    ['confirm', 'outside click', () => confirmDialog('m'), clickOutside, false],
    [
      'confirm',
      'Enter on the focused Cancel button',
      () => confirmDialog('m'),
      () => press('Enter', document.querySelector('.confirm-cancel')),
      true,
    ],
    ['strict confirm', 'Escape', () => confirmDialog('m', { strict: true }), () => press('Escape'), 'open'],
    ['strict confirm', 'outside click', () => confirmDialog('m', { strict: true }), clickOutside, 'open'],
    ['strict confirm', 'Enter', () => confirmDialog('m', { strict: true }), () => press('Enter'), true],
    ['prompt', 'OK', () => promptDialog('m', 'draft'), () => click('.confirm-ok'), 'draft'],
    [
      'prompt',
      'Enter in the input',
      () => promptDialog('m', 'draft'),
      () => press('Enter', document.querySelector('.confirm-input')),
      'draft',
    ],
    [
      'prompt',
      'Enter on a button',
      () => promptDialog('m', 'draft'),
      () => press('Enter', document.querySelector('.confirm-ok')),
      'open',
    ],
    ['prompt', 'Cancel', () => promptDialog('m', 'draft'), () => click('.confirm-cancel'), null],
    ['prompt', 'Escape', () => promptDialog('m', 'draft'), () => press('Escape'), null],
    ['prompt', 'outside click', () => promptDialog('m', 'draft'), clickOutside, null],
  ])('%s answers %s with %o', async (_, __, open, act, expected) => {
    const answer = open();
    act();
    expect(await answerOf(answer)).toBe(expected);
    expect(overlay() === null).toBe(expected !== 'open');
  });

  test('a strict outside click does not reach listeners further up', () => {
    const bodyClick = vi.fn();
    document.body.addEventListener('click', bodyClick);
    confirmDialog('m', { strict: true });
    clickOutside();
    expect(bodyClick).not.toHaveBeenCalled();
  });

  test('focus: OK for alert and confirm, the selected input for prompt', () => {
    alertDialog('a');
    expect(document.activeElement.classList.contains('confirm-ok')).toBe(true);
    document.body.innerHTML = '';
    promptDialog('p', 'typed');
    const input = document.querySelector('.confirm-input');
    expect(document.activeElement).toBe(input);
    expect([input.selectionStart, input.selectionEnd]).toEqual([0, 5]);
  });

  test('the prompt returns what was typed; a closed dialog ignores later keys', async () => {
    const answer = promptDialog('Name?');
    const input = document.querySelector('.confirm-input');
    input.value = 'Ada';
    press('Enter', input);
    expect(await answer).toBe('Ada');
    const next = confirmDialog('again?');
    press('Escape');
    expect(await next).toBe(false);
  });

  test('of two dialogs open at once, Escape closes the top one first', async () => {
    const first = confirmDialog('one');
    const second = promptDialog('two');
    expect(document.querySelectorAll('.confirm-overlay')).toHaveLength(2);
    press('Escape');
    expect([await answerOf(first), await second]).toEqual(['open', null]);
    press('Escape');
    expect(await first).toBe(false);
  });

  test('Tab stays inside the dialog and closing returns focus to the opener', async () => {
    const opener = document.createElement('button');
    document.body.appendChild(opener);
    opener.focus();
    const answer = confirmDialog('m');
    const [cancel, ok] = document.querySelectorAll('.confirm-dialog button');
    // jsdom has no layout; the trap counts every control as shown.
    expect(document.activeElement).toBe(ok);
    const tab = (shiftKey) =>
      document.activeElement.dispatchEvent(
        new KeyboardEvent('keydown', { key: 'Tab', shiftKey, bubbles: true, cancelable: true }),
      );
    expect(tab(false)).toBe(false);
    expect(document.activeElement).toBe(cancel);
    expect(tab(true)).toBe(false);
    expect(document.activeElement).toBe(ok);
    press('Escape');
    expect(await answer).toBe(false);
    expect(document.activeElement).toBe(opener);
  });
});

describe('toasts', () => {
  let toast;
  beforeEach(() => {
    vi.useFakeTimers();
    toast = new ToastManager();
  });
  afterEach(() => vi.useRealTimers());

  test('the message is plain text and the type sets class and icon', () => {
    const el = toast.error(MARKUP);
    expect(el.className).toBe('toast error');
    expect(el.querySelector('.toast-message').textContent).toBe(MARKUP);
    expect(el.querySelector('.toast-message img')).toBeNull();
    expect(el.querySelector('.toast-icon svg')).not.toBeNull();
    expect(toast.getIcon('nope')).toBe(toast.getIcon('info'));
  });

  test('one container; newer toasts below older ones; each leaves 3 s after it appeared', () => {
    const first = toast.success('one');
    vi.advanceTimersByTime(500);
    const second = toast.info('two');
    expect(document.querySelectorAll('.toast-container')).toHaveLength(1);
    expect([...toast.container.children]).toEqual([first, second]);
    vi.advanceTimersByTime(2500 + 300);
    expect(toast.toasts).toEqual([second]);
    expect(first.isConnected).toBe(false);
    vi.advanceTimersByTime(500);
    expect(toast.toasts).toEqual([]);
  });

  test('duration 0 keeps the toast until it is removed', () => {
    const el = toast.show('stay', 'warning', 0);
    vi.advanceTimersByTime(60000);
    expect(el.isConnected).toBe(true);
    toast.remove(el);
    expect(el.style.animation).toContain('slideOut');
    vi.advanceTimersByTime(300);
    expect(el.isConnected).toBe(false);
  });
});
