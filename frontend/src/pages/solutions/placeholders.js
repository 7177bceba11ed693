/**
 * Placeholder images for missing or broken pictures, and the one page-wide handler that
 * swaps a broken image for its placeholder (once) or hides it.
 */
import { escapeHtml } from '../../core/escape.js';
import { t } from '../../core/i18n.js';

const svgUrl = (markup) => `data:image/svg+xml,${encodeURIComponent(markup)}`;

/** The card and hero placeholder, its text in the current language. */
export const imagePlaceholder = () =>
  svgUrl(
    '<svg xmlns="http://www.w3.org/2000/svg" width="400" height="300" viewBox="0 0 400 300">' +
      '<rect width="400" height="300" fill="#f4f7f0"/>' +
      '<rect x="140" y="110" width="120" height="80" rx="8" fill="#e8f5d6" stroke="#8cc63f" stroke-width="2"/>' +
      `<text x="200" y="155" text-anchor="middle" fill="#999" font-size="14" font-family="sans-serif">${escapeHtml(t('solutions.noImage'))}</text>` +
      '</svg>',
  );

export const DEVICE_PLACEHOLDER = svgUrl(
  '<svg xmlns="http://www.w3.org/2000/svg" width="100" height="100" viewBox="0 0 100 100">' +
    '<rect width="100" height="100" fill="#f4f7f0"/>' +
    '<rect x="20" y="20" width="60" height="60" rx="8" fill="#e8f5d6" stroke="#8cc63f" stroke-width="2"/>' +
    '<circle cx="50" cy="50" r="12" fill="#8cc63f"/>' +
    '</svg>',
);

const FALLBACKS = { image: imagePlaceholder, device: () => DEVICE_PLACEHOLDER };

/**
 * Attributes for an `img` that falls back when it fails to load.
 * @param {'image'|'device'|'hide'} kind
 */
export const fallbackAttribute = (kind) => `data-fallback="${kind}"`;

function onImageError(event) {
  const img = event.target;
  if (!(img instanceof HTMLImageElement) || !img.dataset.fallback) return;
  // The guard keeps a broken placeholder from looping.
  if (img.dataset.fallbackUsed) return;
  img.dataset.fallbackUsed = 'true';
  if (img.dataset.fallback === 'hide') img.hidden = true;
  else img.src = (FALLBACKS[img.dataset.fallback] ?? imagePlaceholder)();
}

let installed = false;

/** Load errors do not bubble, so one capturing listener on the document sees them all. */
export function installImageFallbacks() {
  if (installed) return;
  installed = true;
  document.addEventListener('error', onImageError, true);
}
