// @vitest-environment jsdom
import { describe, expect, test } from 'vitest';
import { isGifUrl, solutionCard } from '../src/pages/solutions/solution-card.js';

function card(summary) {
  document.body.innerHTML = solutionCard({ id: 'demo', name: 'Demo', ...summary });
  return document.querySelector('.solution-card');
}

describe('solution card', () => {
  test.each([
    [{ deployed_count: 0 }, 'Deployed: 0'],
    [{ deployed_count: 7 }, 'Deployed: 7'],
    [{}, null],
  ])('deployed count of %j', (summary, expected) => {
    expect(card(summary).querySelector('.solution-card-deployed')?.textContent ?? null).toBe(expected);
  });

  test('escapes data text and ids', () => {
    const el = card({ id: 'x"><img src=x onerror=alert(1)>', name: '<b>bold</b>', summary: '<i>s</i>' });
    expect(el.querySelector('.solution-card-title').textContent).toBe('<b>bold</b>');
    expect(el.querySelectorAll('b, i, [onerror]')).toHaveLength(0);
    expect(el.dataset.solutionId).toBe('x"><img src=x onerror=alert(1)>');
  });

  test.each([
    ['intro/a.gif', true],
    ['intro/a.GIF?v=2', true],
    ['intro/a.gif.png', false],
    ['', false],
  ])('%s is a GIF: %s', (url, expected) => {
    expect(isGifUrl(url)).toBe(expected);
  });
});
