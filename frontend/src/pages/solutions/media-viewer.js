/**
 * Full-window viewer for the hero images in `#modal-container`: close button, previous
 * and next with a counter when there are several, arrow keys with wrap-around, Escape
 * or a click on the backdrop to close.
 */
import { holdDialogFocus } from '../../components/dialog-focus.js';
import { escapeHtml } from '../../core/escape.js';
import { t } from '../../core/i18n.js';
import { mediaMarkup } from './hero-carousel.js';
import { catalogueIcons } from './icons.js';

function viewerMarkup(items, index) {
  const several = items.length > 1;
  const caption = items[index].caption
    ? `<div class="media-viewer-caption">${escapeHtml(items[index].caption)}</div>`
    : '';
  const media =
    items[index].type === 'video'
      ? mediaMarkup(items[index], 'media-viewer-media').replace('<video', '<video controls autoplay')
      : mediaMarkup(items[index], 'media-viewer-media');
  return `
    <div class="media-viewer-content">
      ${media}${caption}
      <button type="button" class="media-viewer-close" aria-label="${escapeHtml(t('common.close'))}">&times;</button>
      ${
        several
          ? `<button type="button" class="media-viewer-nav media-viewer-prev" aria-label="${escapeHtml(t('common.previous'))}">${catalogueIcons.chevronLeft}</button>
             <button type="button" class="media-viewer-nav media-viewer-next" aria-label="${escapeHtml(t('common.next'))}">${catalogueIcons.chevronRight}</button>
             <div class="media-viewer-counter">${index + 1} / ${items.length}</div>`
          : ''
      }
    </div>`;
}

/** Closes any open viewer. */
export function closeMediaViewer() {
  document.querySelector('.media-viewer')?.remove();
  focusHold?.release();
  focusHold = null;
}

let focusHold = null;

/**
 * @param {{url: string, type: string, caption: string}[]} items
 * @param {number} start index of the item shown first
 */
export function openMediaViewer(items, start) {
  const host = document.getElementById('modal-container') ?? document.body;
  closeMediaViewer();
  let index = start;
  const viewer = document.createElement('div');
  viewer.className = 'media-viewer';
  viewer.setAttribute('role', 'dialog');
  viewer.setAttribute('aria-modal', 'true');
  viewer.setAttribute('aria-label', t('a11y.mediaViewer'));
  const show = () => {
    viewer.innerHTML = viewerMarkup(items, index);
  };
  const step = (delta) => {
    index = (index + delta + items.length) % items.length;
    show();
  };
  const close = closeMediaViewer;
  const onKey = (event) => {
    // The viewer may have been removed by other means; the handler then removes itself.
    if (!viewer.isConnected) {
      document.removeEventListener('keydown', onKey);
      return;
    }
    if (event.key === 'ArrowLeft' && items.length > 1) step(-1);
    else if (event.key === 'ArrowRight' && items.length > 1) step(1);
    else return;
    event.preventDefault();
    if (!viewer.isConnected) document.removeEventListener('keydown', onKey);
  };
  viewer.addEventListener('click', (event) => {
    const target = event.target instanceof Element ? event.target : null;
    if (target === viewer || target?.closest('.media-viewer-close')) close();
    else if (target?.closest('.media-viewer-prev')) step(-1);
    else if (target?.closest('.media-viewer-next')) step(1);
    if (!viewer.isConnected) document.removeEventListener('keydown', onKey);
  });
  document.addEventListener('keydown', onKey);
  show();
  host.appendChild(viewer);
  focusHold = holdDialogFocus(viewer, { onEscape: close });
}
