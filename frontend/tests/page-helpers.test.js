// @vitest-environment jsdom
import { afterEach, describe, expect, test, vi } from 'vitest';
import { downloadAsset, downloadFileName } from '../src/core/downloads.js';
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
    expect(open).toHaveBeenCalledWith('/api/solutions/s/assets/a.zip', '_blank', 'noopener,noreferrer');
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
});
