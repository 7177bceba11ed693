import { describe, expect, test } from 'vitest';
import { formatLine, LogHistory, visibleRange } from '../src/components/log-history.js';

const entry = (message, level = 'info') => ({ timestamp: '10:00:00', level, message });
const shown = (history) => Array.from({ length: history.shownCount }, (_, i) => history.shownAt(i).message);
// The compact view keeps errors and lines mentioning "step".
const compactRule = (e) => e.level === 'error' || e.message.includes('step');

function filled() {
  const history = new LogHistory(compactRule);
  for (const [message, level] of [
    ['step one', 'info'],
    ['detail a', 'debug'],
    ['Disk FULL', 'error'],
    ['detail b', 'info'],
    ['step two', 'info'],
  ])
    history.append(entry(message, level));
  return history;
}

describe('log history', () => {
  test('counts per level and the compact view follow each line; the detail switch shows all', () => {
    const history = filled();
    expect([history.countOf('info'), history.countOf('debug'), history.countOf('error'), history.countOf('x')]).toEqual(
      [3, 1, 1, 0],
    );
    expect(history.count).toBe(3);
    expect(shown(history)).toEqual(['step one', 'Disk FULL', 'step two']);
    history.setDetailed(true);
    expect(history.count).toBe(5);
    expect(shown(history)).toEqual(['step one', 'detail a', 'Disk FULL', 'detail b', 'step two']);
    history.append(entry('detail c'));
    expect(history.count).toBe(6);
    history.setDetailed(false);
    expect(history.count).toBe(3);
  });

  test('each line is judged once: neither switching nor more lines judge the history again', () => {
    let judged = 0;
    const history = new LogHistory((e) => {
      judged += 1;
      return e.level === 'error';
    });
    for (let i = 0; i < 1000; i += 1) history.append(entry(`line ${i}`, i % 10 ? 'info' : 'error'));
    history.setDetailed(true);
    history.setDetailed(false);
    history.append(entry('last', 'error'));
    expect(judged).toBe(1001);
    expect(history.count).toBe(101);
  });

  test('search: any case, within what the detail setting shows, joined by new lines, ended by an empty text', () => {
    const history = filled();
    history.setQuery('  DETAIL ');
    expect(shown(history)).toEqual([]);
    expect(history.count).toBe(3);
    history.setDetailed(true);
    expect(shown(history)).toEqual(['detail a', 'detail b']);
    history.append(entry('another Detail'));
    history.append(entry('unrelated'));
    expect(shown(history)).toEqual(['detail a', 'detail b', 'another Detail']);
    history.setQuery('full');
    expect(shown(history)).toEqual(['Disk FULL']);
    history.setQuery('');
    expect(history.shownCount).toBe(7);
  });

  test('a reset empties the lists and counts but keeps the switches and the search', () => {
    const history = filled();
    history.setDetailed(true);
    history.setQuery('step');
    history.reset();
    expect([history.count, history.shownCount, history.countOf('info')]).toEqual([0, 0, 0]);
    history.append(entry('step three'));
    history.append(entry('other'));
    expect(shown(history)).toEqual(['step three']);
    expect(history.count).toBe(2);
  });

  test('lines read back whole across the sealed chunks of the store, empty and non-ASCII ones too', () => {
    const history = new LogHistory();
    history.setDetailed(true);
    const message = (i) => (i % 7 === 0 ? '' : `${'步骤'.repeat(i % 3)} line ${i}\n`);
    for (let i = 0; i < 2500; i += 1)
      history.append({ timestamp: `t${i}`, level: i % 2 ? 'info' : 'error', message: message(i) });
    for (const i of [0, 1, 1023, 1024, 1025, 2047, 2048, 2499]) {
      expect(history.shownAt(i)).toEqual({ timestamp: `t${i}`, level: i % 2 ? 'info' : 'error', message: message(i) });
    }
    history.setQuery('line 2047');
    expect(shown(history)).toEqual([message(2047)]);
  });

  test('the text holds every line whatever is shown', () => {
    const history = filled();
    history.setQuery('two');
    expect(history.text().split('\n')).toEqual([...history.entries.map(formatLine), '']);
    expect(history.text()).toContain('[10:00:00] debug: detail a\n');
    expect(new LogHistory().text()).toBe('');
  });
});

describe('visible range', () => {
  const cases = [
    { name: 'top of a long list', at: { scrollTop: 0, total: 1000 }, range: { first: 0, last: 15 } },
    { name: 'middle', at: { scrollTop: 1800, total: 1000 }, range: { first: 95, last: 115 } },
    { name: 'end', at: { scrollTop: 17820, total: 1000 }, range: { first: 985, last: 1000 } },
    { name: 'shorter than the view', at: { scrollTop: 0, total: 3 }, range: { first: 0, last: 3 } },
    { name: 'empty', at: { scrollTop: 0, total: 0 }, range: { first: 0, last: 0 } },
    { name: 'scrolled past a shrunk list', at: { scrollTop: 9000, total: 10 }, range: { first: 10, last: 10 } },
  ];
  test.each(cases)('$name', ({ at, range }) => {
    expect(visibleRange({ viewportHeight: 180, rowHeight: 18, overscan: 5, ...at })).toEqual(range);
  });
});
