/**
 * Splits a solution's description HTML into the main text, the usage notes and the
 * deployment comparison, which the detail page shows in places of their own.
 */

const USAGE_TITLES = ['使用须知', 'Usage Notes'];
const COMPARISON_TITLES = ['方案对比', 'Deployment Comparison'];
const NEXT_H2 = /<h2[\s>]/i;

const escapeRegExp = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

/**
 * Cuts the first `h2` section titled with one of `titles` out of `html`. The section
 * runs to the next `h2` or the end of the text and keeps its heading.
 * @returns {{section: string, rest: string}}
 */
export function extractSection(html, titles) {
  const heading = new RegExp(`<h2(?:\\s[^>]*)?>\\s*(?:${titles.map(escapeRegExp).join('|')})\\s*</h2>`, 'i');
  const match = heading.exec(html);
  if (!match) return { section: '', rest: html };
  const bodyStart = match.index + match[0].length;
  const next = NEXT_H2.exec(html.slice(bodyStart));
  const end = next ? bodyStart + next.index : html.length;
  return { section: html.slice(match.index, end), rest: html.slice(0, match.index) + html.slice(end) };
}

/**
 * @param {string} [html] the description; absent counts as empty
 * @returns {{main: string, usage: string, comparison: string}}
 */
export function splitDescription(html) {
  const usage = extractSection(html ?? '', USAGE_TITLES);
  const comparison = extractSection(usage.rest, COMPARISON_TITLES);
  return { main: comparison.rest, usage: usage.section, comparison: comparison.section };
}

/** @returns {string} a section without its leading `h2` heading (for blocks with their own title) */
export const withoutLeadingHeading = (section) => section.replace(/^\s*<h2(?:\s[^>]*)?>[\s\S]*?<\/h2>/i, '');

/** @returns {boolean} whether the HTML holds anything but white space */
export const hasContent = (html) => Boolean(html && html.trim());
