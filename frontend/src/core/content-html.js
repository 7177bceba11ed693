/**
 * HTML that comes from solution content is outside input (imported packages carry it):
 * it is sanitised before it enters the page. Images, links, tables, headings, lists and
 * video stay; scripts, event attributes and frames go.
 */
import DOMPurify from 'dompurify';
import { rewriteAssetLinks } from './asset-links.js';

const FORBIDDEN_TAGS = ['script', 'iframe', 'frame', 'frameset', 'object', 'embed', 'base', 'meta', 'link'];

/** @returns {string} the HTML without active content */
export function sanitizeContentHtml(html) {
  if (!html) return '';
  return DOMPurify.sanitize(html, { FORBID_TAGS: FORBIDDEN_TAGS, ADD_ATTR: ['controls', 'playsinline'] });
}

/**
 * @returns {string} sanitised content HTML with the solution's asset links resolved;
 *   sanitising last also covers whatever the rewriting touched
 */
export const renderContentHtml = (html, solutionId) => sanitizeContentHtml(rewriteAssetLinks(html, solutionId));
