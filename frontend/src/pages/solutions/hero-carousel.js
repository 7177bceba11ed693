/**
 * The hero carousel of the detail page: the cover image and the gallery as slides with
 * dots, advancing every 5 s; a click (or Enter/Space) on a slide opens the media viewer.
 * The advance pauses while the pointer or the keyboard focus is on the carousel, and a
 * pause button stops it until pressed again.
 */
import { resolveAssetUrl } from '../../core/api/assets.js';
import { escapeHtml } from '../../core/escape.js';
import { getLocalizedField, t } from '../../core/i18n.js';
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

const slideLabel = (index, total) => t('a11y.slideOf', { index: index + 1, total });

// A slide is a button (it opens the viewer); hidden slides leave the tab order and the
// accessibility tree.
function slide(item, index, total) {
  const caption = item.caption ? `<div class="hero-carousel-caption">${escapeHtml(item.caption)}</div>` : '';
  const hidden = index === 0 ? '' : ' tabindex="-1" aria-hidden="true"';
  return `
    <button type="button" class="hero-carousel-slide${index === 0 ? ' active' : ''}" data-index="${index}"
      aria-label="${escapeHtml(`${slideLabel(index, total)}: ${t('a11y.openViewer')}`)}"${hidden}>
      ${mediaMarkup(item, 'hero-carousel-image')}${caption}
    </button>`;
}

function pauseButton() {
  return `<button type="button" class="hero-carousel-pause" aria-label="${escapeHtml(t('a11y.pauseSlideshow'))}">
      <span class="hero-carousel-pause-icon" aria-hidden="true"></span></button>`;
}

/** @returns {string} a plain carousel for one item, else slides with dots and a pause button */
export function heroCarousel(items) {
  const region = `class="hero-carousel" role="region" aria-roledescription="${escapeHtml(t('a11y.carousel'))}" aria-label="${escapeHtml(t('a11y.gallery'))}"`;
  if (items.length === 1) return `<div ${region}>${slide(items[0], 0, 1)}</div>`;
  const dots = items
    .map(
      (_, index) =>
        `<button type="button" class="hero-carousel-dot${index === 0 ? ' active' : ''}" data-index="${index}" aria-label="${escapeHtml(slideLabel(index, items.length))}"${index === 0 ? ' aria-current="true"' : ''}></button>`,
    )
    .join('');
  return `
    <div ${region} data-slide-count="${items.length}">
      ${items.map((item, index) => slide(item, index, items.length)).join('')}
      <div class="hero-carousel-controls">${pauseButton()}<div class="hero-carousel-dots">${dots}</div></div>
    </div>`;
}

function showSlide(carousel, index) {
  for (const el of carousel.querySelectorAll('.hero-carousel-slide, .hero-carousel-dot')) {
    const active = Number(el.dataset.index) === index;
    el.classList.toggle('active', active);
    if (el.classList.contains('hero-carousel-dot')) el.toggleAttribute('aria-current', active);
    else {
      el.tabIndex = active ? 0 : -1;
      el.toggleAttribute('aria-hidden', !active);
    }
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
  let pausedByUser = false;
  let hovered = false;
  let focused = false;
  const stop = () => {
    clearInterval(timer);
    timer = null;
  };
  const restart = () => {
    stop();
    if (count < 2 || pausedByUser || hovered || focused) return;
    timer = setInterval(() => {
      if (!carousel.isConnected) return stop();
      current = (current + 1) % count;
      showSlide(carousel, current);
    }, SLIDE_INTERVAL_MS);
  };
  carousel.addEventListener('click', (event) => {
    const target = event.target instanceof Element ? event.target : null;
    if (target?.closest('.hero-carousel-pause')) {
      pausedByUser = !pausedByUser;
      const button = target.closest('.hero-carousel-pause');
      button.classList.toggle('paused', pausedByUser);
      button.setAttribute('aria-label', t(pausedByUser ? 'a11y.playSlideshow' : 'a11y.pauseSlideshow'));
      restart();
      return;
    }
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
  const hold = (setter) => (value) => () => {
    setter(value);
    restart();
  };
  const hover = hold((value) => (hovered = value));
  const focus = hold((value) => (focused = value));
  carousel.addEventListener('mouseenter', hover(true));
  carousel.addEventListener('mouseleave', hover(false));
  carousel.addEventListener('focusin', focus(true));
  carousel.addEventListener('focusout', (event) => {
    if (!carousel.contains(event.relatedTarget)) focus(false)();
  });
  restart();
  return stop;
}
