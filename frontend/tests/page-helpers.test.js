// @vitest-environment jsdom
import { afterEach, describe, expect, test, vi } from 'vitest';
import { downloadAsset, downloadFileName } from '../src/core/downloads.js';
import { externalLinkHtml, safeLinkUrl } from '../src/core/links.js';
import { installPasswordToggle } from '../src/core/password-toggle.js';
import { copyToClipboard, openExternal } from '../src/core/shell-bridge.js';

afterEach(() => vi.unstubAllGlobals());

describe('download file names', () => {
  test.each([
    ['/api/solutions/s/assets/docs/manual.pdf?v=2', undefined, 'manual.pdf'],
    ['/api/solutions/s/manual?preset_id=p', 'guide.html', 'guide.html'],
    ['http://127.0.0.1:3260/api/files/', undefined, 'download'],
    ['report.csv#top', undefined, 'report.csv'],
  ])('%s (%s) → %s', (url, given, expected) => {
    expect(downloadFileName(url, given)).toBe(expected);
  });
});

describe('browser mode helpers', () => {
  test('a failed download is logged and the URL opens in a new window instead', async () => {
    vi.stubGlobal(
      'fetch',
      vi.fn(async () => new Response('gone', { status: 404 })),
    );
    const open = vi.spyOn(window, 'open').mockImplementation(() => null);
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    await downloadAsset('/api/solutions/s/assets/a.zip');
    expect(error).toHaveBeenCalledWith('Download error:', expect.objectContaining({ message: 'Download failed: 404' }));
    expect(open).toHaveBeenCalledWith(
      new URL('/api/solutions/s/assets/a.zip', window.location.href).href,
      '_blank',
      'noopener,noreferrer',
    );
  });

  test('a successful download clicks a temporary link with the file name', async () => {
    vi.useFakeTimers();
    vi.stubGlobal(
      'fetch',
      vi.fn(async () => new Response('bytes')),
    );
    URL.createObjectURL = vi.fn(() => 'blob:x');
    URL.revokeObjectURL = vi.fn();
    const clicked = [];
    vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function () {
      clicked.push([this.download, this.href]);
    });
    await downloadAsset('/files/a.txt?x=1');
    expect(clicked).toEqual([['a.txt', 'blob:x']]);
    vi.advanceTimersByTime(200);
    expect(URL.revokeObjectURL).toHaveBeenCalledWith('blob:x');
    expect(document.querySelector('a[download]')).toBeNull();
    vi.useRealTimers();
  });

  test('openExternal opens a window without opener and reports false', async () => {
    const open = vi.spyOn(window, 'open').mockImplementation(() => null);
    expect(await openExternal('https://example.org/')).toBe(false);
    expect(open).toHaveBeenCalledWith('https://example.org/', '_blank', 'noopener,noreferrer');
  });

  test('copyToClipboard reports a refused write as false', async () => {
    vi.stubGlobal('navigator', { clipboard: { writeText: vi.fn(async () => Promise.reject(new Error('denied'))) } });
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(await copyToClipboard('x')).toBe(false);
    expect(error).toHaveBeenCalledWith('Clipboard write failed:', expect.any(Error));
  });
});

describe('links that leave the application', () => {
  // [address, allowed]
  const cases = [
    ['https://example.org/a?b=1', true],
    ['HTTP://EXAMPLE.ORG', true],
    ['  https://example.org/x  ', true],
    ['javascript:alert(1)', false],
    ['JavaScript:alert(1)', false],
    ['data:text/html,<b>x</b>', false],
    ['file:///etc/passwd', false],
    ['mailto:a@b.example', false],
    ['vscode://open', false],
    ['example.org', false],
    ['/api/solutions', false],
    ['#top', false],
    ['https://', false],
    ['', false],
    [null, false],
  ];

  test.each(cases)('%s → allowed: %s', async (address, allowed) => {
    expect(safeLinkUrl(address) !== '#').toBe(allowed);
    expect(externalLinkHtml(address, 'x', 'c') !== '').toBe(allowed);
    const open = vi.spyOn(window, 'open').mockImplementation(() => null);
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    await openExternal(address);
    expect(open).toHaveBeenCalledTimes(allowed ? 1 : 0);
  });

  test('an allowed link is escaped and marked for the system browser', () => {
    expect(externalLinkHtml('https://e.example/?a="b"&c', '<i>W</i>', 'btn')).toBe(
      '<a href="https://e.example/?a=&quot;b&quot;&amp;c" class="btn" data-external-url="https://e.example/?a=&quot;b&quot;&amp;c" target="_blank" rel="noopener noreferrer"><i>W</i></a>',
    );
  });
});

describe('password toggle', () => {
  test('one document listener reveals and hides the field next to any toggle', () => {
    document.body.innerHTML = `
      <div class="password-field"><input type="password" id="p"><button class="password-toggle"><i></i></button></div>`;
    installPasswordToggle(document);
    const input = document.getElementById('p');
    document.querySelector('.password-toggle i').click();
    expect(input.type).toBe('text');
    expect(document.querySelector('.password-toggle').innerHTML).toContain('M1 1l22 22');
    document.querySelector('.password-toggle').click();
    expect(input.type).toBe('password');
    expect(document.querySelector('.password-toggle').innerHTML).not.toContain('M1 1l22 22');
  });

  test('a toggle may name its field elsewhere with data-target-input', () => {
    document.body.innerHTML = `
      <input type="password" id="far"><div><input id="near"><button class="password-toggle" data-target-input="far"></button></div>`;
    installPasswordToggle(document);
    document.querySelector('.password-toggle').click();
    expect([document.getElementById('far').type, document.getElementById('near').type]).toEqual(['text', 'text']);
  });
});
