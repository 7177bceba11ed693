// @vitest-environment jsdom
import { afterEach, describe, expect, test, vi } from 'vitest';
import { rewriteAssetLinks } from '../src/core/asset-links.js';
import { renderContentHtml, sanitizeContentHtml } from '../src/core/content-html.js';
import { splitDescription, withoutLeadingHeading } from '../src/pages/solutions/description.js';

afterEach(() => vi.unstubAllGlobals());

describe('splitDescription', () => {
  const intro = '<h2>What you get</h2><p>Intro</p>';
  const usage = '<h2>Usage Notes</h2><ul><li>Keep it on</li></ul>';
  const comparison = '<h2 id="cmp">Deployment Comparison</h2><table><tr><td>x</td></tr></table>';
  const after = '<h2>More</h2><p>End</p>';

  test.each([
    ['no special sections: all main', intro + after, { main: intro + after, usage: '', comparison: '' }],
    ['usage between other sections', intro + usage + after, { main: intro + after, usage, comparison: '' }],
    ['both, comparison last', intro + usage + comparison, { main: intro, usage, comparison }],
    ['comparison before usage', comparison + usage, { main: '', usage, comparison }],
    [
      'Chinese titles, case and white space',
      '<p>甲</p><H2>\n 使用须知 </H2><p>乙</p><h2>方案对比</h2><p>丙</p>',
      { main: '<p>甲</p>', usage: '<H2>\n 使用须知 </H2><p>乙</p>', comparison: '<h2>方案对比</h2><p>丙</p>' },
    ],
    [
      'a longer title is no match',
      '<h2>Usage Notes and more</h2><p>x</p>',
      { main: '<h2>Usage Notes and more</h2><p>x</p>', usage: '', comparison: '' },
    ],
    [
      'an h3 does not end a section',
      '<h2>usage notes</h2><h3>Sub</h3><p>x</p>',
      { main: '', usage: '<h2>usage notes</h2><h3>Sub</h3><p>x</p>', comparison: '' },
    ],
    ['absent description', undefined, { main: '', usage: '', comparison: '' }],
  ])('%s', (_, html, expected) => {
    expect(splitDescription(html)).toEqual(expected);
  });

  test('the usage block drops the section heading it replaces with its own', () => {
    expect(withoutLeadingHeading('<h2>Usage Notes</h2><p>x</p>')).toBe('<p>x</p>');
  });
});

describe('rewriteAssetLinks', () => {
  const base = '/api/solutions/demo/assets/';

  test.each([
    [
      'relative image, single quotes',
      `<img alt='a' src='intro/x.png' width="3">`,
      `<img alt='a' src="${base}intro/x.png" width="3">`,
    ],
    ['relative image, double quotes', '<p><img src="x.png"></p>', `<p><img src="${base}x.png"></p>`],
    [
      'absolute and special images stay',
      '<img src="https://h/x.png"><img src="data:image/png;base64,AA"><img src="/api/x.png">',
      null,
    ],
    ['a quote inside a single-quoted value is escaped', `<img src='a"b.png'>`, `<img src="${base}a&quot;b.png">`],
    [
      'text inside another value is no attribute',
      `<img alt="see src='x.png'" src="y.png">`,
      `<img alt="see src='x.png'" src="${base}y.png">`,
    ],
    [
      'other links stay',
      '<a href="page.html">p</a><a href="#top">t</a><a href="mailto:a@b">m</a><a href="https://h/f.pdf">f</a>',
      null,
    ],
    ['empty references stay', '<img src=""><a href="">x</a>', null],
  ])('%s', (_, html, expected) => {
    expect(rewriteAssetLinks(html, 'demo')).toBe(expected ?? html);
  });

  test('downloadable links get the asset URL and a download marker, case-insensitively', () => {
    const html = rewriteAssetLinks('<a class="x" href="docs/Sheet.XLSX">sheet</a><a href="a.mp3">a</a>', 'demo');
    expect(html).toBe(
      `<a data-asset-download class="x" href="${base}docs/Sheet.XLSX">sheet</a><a data-asset-download href="${base}a.mp3">a</a>`,
    );
  });

  test('nothing changes without HTML or solution id', () => {
    expect(rewriteAssetLinks('<img src="x.png">', '')).toBe('<img src="x.png">');
    expect(rewriteAssetLinks('', 'demo')).toBe('');
    expect(rewriteAssetLinks(undefined, 'demo')).toBeUndefined();
  });

  test('a click on a rewritten link downloads through window.__downloadAsset instead of navigating', () => {
    const download = vi.fn();
    vi.stubGlobal('__downloadAsset', download);
    document.body.innerHTML = rewriteAssetLinks('<a href="files/report.pdf"><b>report</b></a>', 'demo');
    const event = new MouseEvent('click', { bubbles: true, cancelable: true });
    document.querySelector('b').dispatchEvent(event);
    expect(event.defaultPrevented).toBe(true);
    expect(download).toHaveBeenCalledWith(`${base}files/report.pdf`);
  });
});

describe('content sanitising', () => {
  test('scripts, event attributes and frames go; images, links, tables, lists and video stay', () => {
    const html = sanitizeContentHtml(
      '<h2>T</h2><script>alert(1)</script><img src="x.png" onerror="alert(2)"><iframe src="https://e"></iframe>' +
        '<a href="javascript:alert(3)">j</a><a href="https://e/">ok</a><table><tr><td>c</td></tr></table>' +
        '<ul><li>i</li></ul><video src="v.mp4" controls></video>',
    );
    expect(html).not.toMatch(/script|onerror|iframe|javascript/i);
    for (const kept of [
      '<h2>T</h2>',
      '<img src="x.png">',
      '<a href="https://e/">ok</a>',
      '<td>c</td>',
      '<li>i</li>',
      '<video',
    ]) {
      expect(html).toContain(kept);
    }
  });

  test('rendering rewrites and still removes what an attribute trick would smuggle in', () => {
    const html = renderContentHtml(`<img alt="x src='a onerror=alert(1) b'" src="p.png"><a href="f.pdf">f</a>`, 'demo');
    document.body.innerHTML = html;
    const img = document.querySelector('img');
    expect(img.getAttributeNames().sort()).toEqual(['alt', 'src']);
    expect(img.getAttribute('alt')).toBe("x src='a onerror=alert(1) b'");
    expect(img.getAttribute('src')).toBe('/api/solutions/demo/assets/p.png');
    expect(document.querySelector('a').hasAttribute('data-asset-download')).toBe(true);
  });
});

describe('external links of the detail page', () => {
  test('Wiki, GitHub and partner links that are not web addresses are left out', async () => {
    const { linksContent, partnersSection } = await import('../src/pages/solutions/detail-view.js');
    const solution = {
      id: 's',
      intro: { links: { wiki: 'javascript:alert(1)', github: 'https://github.example/s' } },
      partners: [{ name: 'P', website: 'data:text/html,x' }],
    };
    const links = linksContent({ links: {} }, solution);
    expect(links).not.toContain('javascript:');
    expect(links).toContain('data-external-url="https://github.example/s"');
    const partners = partnersSection(solution);
    expect(partners).not.toContain('partner-website');
    expect(partners).not.toContain('data:text/html');
  });
});
