/**
 * The live log viewer: a search box, copy and download of the full history, and a
 * scrolling list of `{timestamp, level, message}` lines. Lines join the history at once
 * but reach the screen in one batch per animation frame, and only the rows in view (and
 * a margin) exist in the DOM, so a step printing a hundred thousand lines costs the page
 * what one screen of rows costs. At the bottom the list follows new lines; scrolled up,
 * it stays where the user put it.
 */
import { saveBlob } from '../core/file-save.js';
import { t } from '../core/i18n.js';
import { copyToClipboard } from '../core/shell-bridge.js';
import { Toast } from '../core/toast.js';
import { LogHistory, visibleRange } from './log-history.js';

/** Every row has this height (the style sheet fixes it), so positions are arithmetic. */
export const ROW_HEIGHT = 18;
const OVERSCAN = 20;
/** Used while the list has no size yet (hidden, or not laid out): its maximum height. */
const FALLBACK_VIEWPORT = 280;
/** A frame whose drawing takes longer than this is recorded as a performance measure. */
const SLOW_FRAME_MS = 16;
export const SLOW_FRAME_MEASURE = 'log-viewer:frame';

const defaultSchedule = (draw) =>
  typeof globalThis.requestAnimationFrame === 'function'
    ? globalThis.requestAnimationFrame(draw)
    : setTimeout(draw, 16);

export class LogViewer {
  /**
   * @param {object} [options]
   * @param {(entry: object) => boolean} [options.compact] which lines the compact view keeps
   * @param {string} [options.emptyText] shown while no line is
   * @param {string} [options.fileName] the download's name
   * @param {(count: number) => void} [options.onCount] told the shown count once per frame
   * @param {(draw: () => void) => void} [options.schedule] runs `draw` before the next paint
   */
  constructor({ compact, emptyText = '', fileName = 'log.txt', onCount = () => {}, schedule = defaultSchedule } = {}) {
    this.history = new LogHistory(compact);
    this.emptyText = emptyText;
    this.fileName = fileName;
    this.onCount = onCount;
    this.schedule = schedule;
    this.drawScheduled = false;
    this.following = true;
    this.element = null;
  }

  /** Builds the viewer inside the element (again after a redraw); the history stays. */
  mount(element) {
    if (!element) return;
    this.element = element;
    element.classList.add('log-viewer');
    element.innerHTML = `
      <div class="log-viewer-toolbar">
        <input type="search" class="log-viewer-search">
        <span class="log-viewer-matches" hidden></span>
        <button type="button" class="btn btn-secondary btn-sm log-viewer-copy"></button>
        <button type="button" class="btn btn-secondary btn-sm log-viewer-download"></button>
      </div>
      <div class="log-viewer-scroller">
        <div class="log-viewer-empty"></div>
        <div class="log-viewer-spacer"><div class="log-viewer-rows"></div></div>
      </div>`;
    const part = (name) => element.querySelector(`.log-viewer-${name}`);
    this.search = part('search');
    this.search.placeholder = t('logViewer.search');
    this.search.setAttribute('aria-label', t('logViewer.search'));
    this.search.value = this.history.query;
    part('copy').textContent = t('logViewer.copy');
    part('download').textContent = t('logViewer.download');
    part('empty').textContent = this.emptyText;
    this.matchesLabel = part('matches');
    this.scroller = part('scroller');
    this.empty = part('empty');
    this.spacer = part('spacer');
    this.rows = part('rows');
    this.search.addEventListener('input', () => this.setQuery(this.search.value));
    part('copy').addEventListener('click', () => this.copy());
    part('download').addEventListener('click', () => this.download());
    this.scroller.addEventListener('scroll', () => this.onScroll(), { passive: true });
    this.following = true;
    this.draw();
  }

  /** Adds a line to the history; the screen catches up with the next frame. */
  append(entry) {
    this.history.append(entry);
    this.requestDraw();
  }

  /** Empties the history (a new run starts). */
  clear() {
    this.history.reset();
    this.following = true;
    this.requestDraw();
  }

  /** @returns {number} lines the detail setting shows, whether on screen or scrolled away */
  get count() {
    return this.history.count;
  }

  setDetailed(detailed) {
    this.history.setDetailed(detailed);
    this.requestDraw();
  }

  setQuery(text) {
    this.history.setQuery(text);
    this.requestDraw();
  }

  requestDraw() {
    if (this.drawScheduled) return;
    this.drawScheduled = true;
    this.schedule(() => this.draw());
  }

  /** Draws now: the list's height, the rows in view, the count (also a waiting frame's work). */
  draw() {
    this.drawScheduled = false;
    const started = performance.now();
    this.onCount(this.history.count);
    if (!this.element?.isConnected) return;
    const total = this.history.shownCount;
    this.empty.hidden = this.history.count > 0;
    this.matchesLabel.hidden = !this.history.query;
    if (this.history.query) this.matchesLabel.textContent = t('logViewer.matches', { count: total });
    this.spacer.style.height = `${total * ROW_HEIGHT}px`;
    if (this.following) this.scroller.scrollTop = this.scroller.scrollHeight;
    this.drawRows(total);
    const spent = performance.now() - started;
    if (spent > SLOW_FRAME_MS) performance.measure?.(SLOW_FRAME_MEASURE, { start: started, duration: spent });
  }

  /** Fills the row elements for the range in view, reusing the ones already there. */
  drawRows(total) {
    const { first, last } = visibleRange({
      scrollTop: this.scroller.scrollTop,
      viewportHeight: this.scroller.clientHeight || FALLBACK_VIEWPORT,
      rowHeight: ROW_HEIGHT,
      total,
      overscan: OVERSCAN,
    });
    const rows = this.rows;
    while (rows.childElementCount > last - first) rows.lastElementChild.remove();
    while (rows.childElementCount < last - first) rows.appendChild(newRow(rows.ownerDocument));
    rows.style.transform = `translateY(${first * ROW_HEIGHT}px)`;
    let row = rows.firstElementChild;
    for (let position = first; position < last; position += 1, row = row.nextElementSibling) {
      fillRow(row, this.history.shownAt(position));
    }
  }

  onScroll() {
    const { scrollTop, clientHeight, scrollHeight } = this.scroller;
    this.following = scrollTop + clientHeight >= scrollHeight - ROW_HEIGHT;
    this.requestDraw();
  }

  /** @returns {string} the full history, every level, whatever the switches show */
  text() {
    return this.history.text();
  }

  async copy() {
    if (await copyToClipboard(this.text())) Toast.success(t('logViewer.copied'));
    else Toast.error(t('logViewer.copyFailed'));
  }

  async download() {
    try {
      await saveBlob(this.fileName, new Blob([this.text()], { type: 'text/plain' }));
    } catch (err) {
      Toast.error(t('logViewer.downloadFailed', { message: err?.message ?? String(err) }));
    }
  }

  /** Stops drawing (the page is going away); the history is dropped with the viewer. */
  destroy() {
    this.element = null;
    this.onCount = () => {};
  }
}

function newRow(doc) {
  const row = doc.createElement('div');
  row.append(doc.createElement('span'), doc.createElement('span'));
  row.firstChild.className = 'time';
  row.lastChild.className = 'msg';
  return row;
}

/** Puts a line into a row; text goes in as text, never as markup. */
function fillRow(row, entry) {
  const className = `log-viewer-row ${entry.level}`;
  if (row.className !== className) row.className = className;
  row.firstChild.textContent = entry.timestamp;
  row.lastChild.textContent = entry.message;
  row.lastChild.title = entry.message;
}
