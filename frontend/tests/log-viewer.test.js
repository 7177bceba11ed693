// @vitest-environment jsdom
import { beforeEach, describe, expect, test, vi } from 'vitest';
import { LogViewer, ROW_HEIGHT } from '../src/components/log-viewer.js';

const entry = (message, level = 'info') => ({ timestamp: '10:00:00', level, message });
const rows = (element) => [...element.querySelectorAll('.log-viewer-row .msg')].map((row) => row.textContent);

/** Gives the scroller a laid-out size: jsdom has no layout. */
function layOut(scroller, clientHeight) {
  let top = 0;
  const spacer = scroller.querySelector('.log-viewer-spacer');
  const scrollHeight = () => parseFloat(spacer.style.height || '0');
  Object.defineProperty(scroller, 'clientHeight', { get: () => clientHeight });
  Object.defineProperty(scroller, 'scrollHeight', { get: scrollHeight });
  Object.defineProperty(scroller, 'scrollTop', {
    get: () => top,
    set: (value) => {
      top = Math.max(0, Math.min(value, scrollHeight() - clientHeight));
    },
  });
  return {
    userScrollsTo(value) {
      scroller.scrollTop = value;
      scroller.dispatchEvent(new Event('scroll'));
    },
  };
}

let frames;
let counts;
let viewer;
let element;
const nextFrame = () => frames.splice(0).forEach((draw) => draw());
beforeEach(() => {
  frames = [];
  counts = [];
  viewer = new LogViewer({
    compact: (e) => e.level !== 'debug',
    emptyText: 'No logs yet',
    onCount: (count) => counts.push(count),
    schedule: (draw) => frames.push(draw),
  });
  document.body.innerHTML = '<div id="v"></div>';
  element = document.getElementById('v');
  viewer.mount(element);
});

describe('log viewer', () => {
  test('lines within one frame are drawn together, as text, with one count', () => {
    expect(element.querySelector('.log-viewer-empty').hidden).toBe(false);
    viewer.append(entry('<b>one</b>'));
    viewer.append(entry('two', 'error'));
    viewer.append(entry('hidden detail', 'debug'));
    expect(frames).toHaveLength(1);
    expect(rows(element)).toEqual([]);
    nextFrame();
    expect(rows(element)).toEqual(['<b>one</b>', 'two']);
    expect(element.querySelector('.log-viewer-row.error .msg').textContent).toBe('two');
    expect(element.querySelector('.log-viewer-empty').hidden).toBe(true);
    expect(counts.at(-1)).toBe(2);
    viewer.setDetailed(true);
    nextFrame();
    expect(rows(element)).toEqual(['<b>one</b>', 'two', 'hidden detail']);
    expect(viewer.count).toBe(3);
  });

  test('a long history keeps a bounded DOM; at the bottom it follows, scrolled up it stays', () => {
    const view = layOut(element.querySelector('.log-viewer-scroller'), 180);
    for (let i = 0; i < 20000; i += 1) viewer.append(entry(`line ${i}`));
    nextFrame();
    const scroller = element.querySelector('.log-viewer-scroller');
    expect(element.querySelector('.log-viewer-spacer').style.height).toBe(`${20000 * ROW_HEIGHT}px`);
    expect(element.querySelectorAll('.log-viewer-row').length).toBeLessThanOrEqual(60);
    expect(rows(element).at(-1)).toBe('line 19999');
    expect(scroller.scrollTop).toBe(20000 * ROW_HEIGHT - 180);

    view.userScrollsTo(100 * ROW_HEIGHT);
    nextFrame();
    expect(rows(element)).toContain('line 100');
    for (let i = 20000; i < 20100; i += 1) viewer.append(entry(`line ${i}`));
    nextFrame();
    expect(scroller.scrollTop).toBe(100 * ROW_HEIGHT);
    expect(rows(element)).toContain('line 100');
    expect(counts.at(-1)).toBe(20100);

    view.userScrollsTo(1e9);
    viewer.append(entry('newest'));
    nextFrame();
    expect(rows(element).at(-1)).toBe('newest');
    expect(element.querySelectorAll('.log-viewer-row').length).toBeLessThanOrEqual(60);
  });

  test('the search box narrows the list and names the matches; a new panel shows the same history', () => {
    for (const message of ['Pulling image', 'copying', 'pulled layer']) viewer.append(entry(message));
    const search = element.querySelector('.log-viewer-search');
    search.value = 'pull';
    search.dispatchEvent(new Event('input'));
    nextFrame();
    expect(rows(element)).toEqual(['Pulling image', 'pulled layer']);
    expect(element.querySelector('.log-viewer-matches').hidden).toBe(false);
    expect(counts.at(-1)).toBe(3);

    document.body.innerHTML = '<div id="again"></div>';
    const again = document.getElementById('again');
    viewer.mount(again);
    expect(again.querySelector('.log-viewer-search').value).toBe('pull');
    expect(rows(again)).toEqual(['Pulling image', 'pulled layer']);
  });

  test('copy puts the full history on the clipboard, whatever is shown', async () => {
    const writeText = vi.fn(async () => {});
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    viewer.append(entry('shown'));
    viewer.append(entry('detail', 'debug'));
    viewer.setQuery('shown');
    element.querySelector('.log-viewer-copy').click();
    await vi.waitFor(() => expect(writeText).toHaveBeenCalled());
    expect(writeText.mock.calls[0][0]).toBe('[10:00:00] info: shown\n[10:00:00] debug: detail\n');
  });

  test('a cleared log starts empty; a removed or destroyed viewer draws nothing', () => {
    viewer.append(entry('old'));
    nextFrame();
    viewer.clear();
    nextFrame();
    expect(rows(element)).toEqual([]);
    expect(counts.at(-1)).toBe(0);
    viewer.append(entry('late'));
    element.remove();
    expect(() => nextFrame()).not.toThrow();
    expect(rows(element)).toEqual([]);
    viewer.destroy();
    const before = counts.length;
    viewer.append(entry('after'));
    nextFrame();
    expect(counts).toHaveLength(before);
  });
});
