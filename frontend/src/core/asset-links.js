/**
 * Rewrites relative image and file references in HTML rendered from solution content so
 * that they point at the solution's assets; linked files download through
 * `window.__downloadAsset` instead of navigating away.
 */
import { resolveAssetUrl } from './api/assets.js';

const ABSOLUTE_PREFIXES = ['http://', 'https://', 'data:', '/api/', '#', 'mailto:', 'tel:'];
const DOWNLOADABLE = /\.(xlsx|xls|pdf|zip|csv|doc|docx|ppt|pptx|png|jpg|jpeg|gif|mp4|mp3)$/i;
const IMG_TAG = /<img\b[^>]*>/gi;
const A_TAG = /<a\b[^>]*>/gi;
const DOWNLOAD_MARK = 'data-asset-download';

/** @returns {boolean} whether a reference points inside the solution */
export const isRelativeReference = (reference) =>
  Boolean(reference) && !ABSOLUTE_PREFIXES.some((prefix) => reference.startsWith(prefix));

// One attribute of a tag: its name and an optional value, quoted or bare. Scanning the
// attributes in order keeps text inside other quoted values from being taken for one.
const ATTRIBUTE = /(\s+)([^\s"'>/=]+)(?:(\s*=\s*)(?:"([^"]*)"|'([^']*)'|([^\s"'=<>`]+)))?/g;

/**
 * Replaces the value of one attribute of a tag when `rewrite` returns a new value.
 * The value is written in double quotes; the other attributes stay as they were.
 */
function rewriteAttribute(tag, name, rewrite) {
  const nameEnd = tag.search(/[\s>/]/);
  let changed = false;
  const attributes = tag.slice(nameEnd).replace(ATTRIBUTE, (whole, space, attrName, equals, dq, sq, bare) => {
    if (changed || attrName.toLowerCase() !== name || equals === undefined) return whole;
    const replacement = rewrite(dq ?? sq ?? bare);
    if (replacement === null) return whole;
    changed = true;
    return `${space}${attrName}${equals}"${replacement.replace(/"/g, '&quot;')}"`;
  });
  return { tag: tag.slice(0, nameEnd) + attributes, changed };
}

/**
 * @param {string} html
 * @param {string} solutionId
 * @returns {string} the HTML with relative images and downloadable links resolved
 */
export function rewriteAssetLinks(html, solutionId) {
  if (!html || !solutionId) return html;
  const resolve = (reference) => (isRelativeReference(reference) ? resolveAssetUrl(solutionId, reference) : null);
  let hasDownloads = false;
  const rewritten = html
    .replace(IMG_TAG, (tag) => rewriteAttribute(tag, 'src', resolve).tag)
    .replace(A_TAG, (tag) => {
      const result = rewriteAttribute(tag, 'href', (href) => (DOWNLOADABLE.test(href) ? resolve(href) : null));
      if (!result.changed) return tag;
      hasDownloads = true;
      return result.tag.replace(/^<a\b/i, `<a ${DOWNLOAD_MARK}`);
    });
  if (hasDownloads) installDownloadClicks();
  return rewritten;
}

let clicksInstalled = false;

/** One document-wide handler serves every rewritten link, wherever it is inserted. */
function installDownloadClicks() {
  if (clicksInstalled || typeof document === 'undefined') return;
  clicksInstalled = true;
  document.addEventListener('click', (event) => {
    const link = event.target instanceof Element ? event.target.closest(`a[${DOWNLOAD_MARK}]`) : null;
    if (!link) return;
    event.preventDefault();
    window.__downloadAsset?.(link.getAttribute('href'));
  });
}
