/**
 * The hero carousel of the detail page: the cover image and the gallery as slides with
 * dots, advancing every 5 s; a click on a slide opens the media viewer.
 */
import { resolveAssetUrl } from '../../core/api/assets.js';
import { escapeHtml } from '../../core/escape.js';
import { getLocalizedField } from '../../core/i18n.js';
import { fallbackAttribute, imagePlaceholder } from './placeholders.js';
import { isGifUrl } from './solution-card.js';

export const SLIDE_INTERVAL_MS = 5000;

/**
 * The cover image, then each gallery item; empty and repeated references (compared after
 * trimming) are skipped. Without any image there is one placeholder.
 * @returns {{url: string, type: string, caption: string}[]}
 */
export function carouselItems(solution) {
  const items = [];
  const seen = new Set();
  const add = (reference, type, caption) => {
    const trimmed = String(reference ?? '').trim();
    if (!trimmed || seen.has(trimmed)) return;
    seen.add(trimmed);
    items.push({ url: resolveAssetUrl(solution.id, trimmed), type, caption });
  };
  add(solution.cover_image, 'image', '');
  for (const item of solution.gallery ?? []) add(item?.src, item?.type || 'image', getLocalizedField(item, 'caption'));
  if (items.length === 0) items.push({ url: imagePlaceholder(), type: 'image', caption: '' });
  return items;
}

/** @returns {string} the markup of one picture or video, for a slide or the viewer */
export function mediaMarkup(item, className) {
  const url = escapeHtml(item.url);
  if (item.type === 'video') {
    return `<video class="${className}" src="${url}" muted loop playsinline preload="metadata"></video>`;
  }
  const classes = isGifUrl(item.url) ? `${className} hero-carousel-image-contain` : className;
  return `<img class="${classes}" src="${url}" alt="${escapeHtml(item.caption)}" ${fallbackAttribute('image')}>`;
}

function slide(item, index) {
  const caption = item.caption ? `<div class="hero-carousel-caption">${escapeHtml(item.caption)}</div>` : '';
  return `
    <div class="hero-carousel-slide${index === 0 ? ' active' : ''}" data-index="${index}">
      ${mediaMarkup(item, 'hero-carousel-image')}${caption}
    </div>`;
}

/** @returns {string} a plain carousel for one item, else slides with dots */
export function heroCarousel(items) {
  if (items.length === 1) return `<div class="hero-carousel">${slide(items[0], 0)}</div>`;
  const dots = items
    .map(
      (_, index) =>
        `<button type="button" class="hero-carousel-dot${index === 0 ? ' active' : ''}" data-index="${index}" aria-label="${index + 1} / ${items.length}"></button>`,
    )
    .join('');
  return `
    <div class="hero-carousel" data-slide-count="${items.length}">
      ${items.map(slide).join('')}
      <div class="hero-carousel-dots">${dots}</div>
    </div>`;
}

function showSlide(carousel, index) {
  for (const el of carousel.querySelectorAll('.hero-carousel-slide, .hero-carousel-dot')) {
    el.classList.toggle('active', Number(el.dataset.index) === index);
  }
}

/**
 * Starts the automatic advance of a carousel with several slides and wires its dots and
 * slide clicks. The interval ends itself once the carousel has left the page.
 * @param {HTMLElement} carousel
 * @param {(index: number) => void} onOpen called with the clicked slide's index
 * @returns {() => void} stops the interval
 */
export function startCarousel(carousel, onOpen) {
  const count = Number(carousel.dataset.slideCount) || 1;
  let current = 0;
  let timer = null;
  const stop = () => {
    clearInterval(timer);
    timer = null;
  };
  const restart = () => {
    stop();
    if (count < 2) return;
    timer = setInterval(() => {
      if (!carousel.isConnected) return stop();
      current = (current + 1) % count;
      showSlide(carousel, current);
    }, SLIDE_INTERVAL_MS);
  };
  carousel.addEventListener('click', (event) => {
    const target = event.target instanceof Element ? event.target : null;
    const dot = target?.closest('.hero-carousel-dot');
    if (dot) {
      current = Number(dot.dataset.index);
      showSlide(carousel, current);
      restart();
      return;
    }
    const clicked = target?.closest('.hero-carousel-slide');
    if (clicked) onOpen(Number(clicked.dataset.index));
  });
  restart();
  return stop;
}
