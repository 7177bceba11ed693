// @vitest-environment jsdom
import { beforeEach, describe, expect, test } from 'vitest';
import { LogViewer } from '../src/components/log-viewer.js';

const entry = (message, level = 'info') => ({ timestamp: '10:00:00', level, message });
const rows = (element) => [...element.querySelectorAll('.deploy-log-entry .msg')].map((row) => row.textContent);

let frames;
let viewer;
let element;
beforeEach(() => {
  frames = [];
  viewer = new LogViewer({ schedule: (flush) => frames.push(flush) });
  document.body.innerHTML = '<div id="v"><div class="deploy-logs-empty">No logs yet</div></div>';
  element = document.getElementById('v');
});

describe('log viewer', () => {
  test('lines appended within one frame arrive together, escaped, replacing the empty note', () => {
    viewer.append(element, entry('<b>one</b>'));
    viewer.append(element, entry('two', 'error'));
    expect(frames).toHaveLength(1);
    expect(rows(element)).toEqual([]);
    frames.shift()();
    expect(rows(element)).toEqual(['<b>one</b>', 'two']);
    expect(element.querySelector('.deploy-logs-empty')).toBeNull();
    expect(element.lastElementChild.className).toBe('deploy-log-entry error');
    viewer.append(element, entry('three'));
    expect(frames).toHaveLength(1);
  });

  test('a redraw replaces waiting lines; a removed viewer receives nothing', () => {
    viewer.append(element, entry('waiting'));
    viewer.show(element, [entry('shown')], 'No logs yet');
    frames.shift()();
    expect(rows(element)).toEqual(['shown']);
    viewer.show(element, [], 'No logs yet');
    expect(element.textContent).toBe('No logs yet');
    viewer.append(element, entry('late'));
    element.remove();
    expect(() => frames.shift()()).not.toThrow();
    expect(rows(element)).toEqual([]);
  });
});
