/**
 * A log viewer: rows of `{timestamp, level, message}` in a scrolling element. Lines that
 * arrive one by one are added in one batch per animation frame, so a chatty process does
 * not lay the page out once per line; a full redraw replaces whatever was waiting.
 */
import { escapeHtml } from '../core/escape.js';

const ROW_CLASS = 'deploy-log-entry';
const EMPTY_CLASS = 'deploy-logs-empty';

/** @returns {(flush: () => void) => void} the next-frame scheduler of this window */
const defaultSchedule = (flush) =>
  typeof globalThis.requestAnimationFrame === 'function'
    ? globalThis.requestAnimationFrame(flush)
    : setTimeout(flush, 16);

/** @returns {HTMLElement} one row: the time and the escaped message */
export function logRow(entry, doc = document) {
  const row = doc.createElement('div');
  row.className = `${ROW_CLASS} ${entry.level}`;
  row.innerHTML = `<span class="time">${escapeHtml(entry.timestamp)}</span><span class="msg">${escapeHtml(entry.message)}</span>`;
  return row;
}

export class LogViewer {
  /**
   * @param {object} [options]
   * @param {(flush: () => void) => void} [options.schedule] runs `flush` before the next paint
   */
  constructor({ schedule = defaultSchedule } = {}) {
    this.schedule = schedule;
    /** Rows waiting for the next frame, by viewer element. */
    this.pending = new Map();
    this.scheduled = false;
  }

  /** Queues one entry for the element; it appears with the next frame. */
  append(element, entry) {
    if (!element) return;
    const queue = this.pending.get(element) ?? [];
    queue.push(entry);
    this.pending.set(element, queue);
    if (this.scheduled) return;
    this.scheduled = true;
    this.schedule(() => this.flush());
  }

  /** Adds every queued row now, one DOM insertion per element. */
  flush() {
    this.scheduled = false;
    if (this.pending.size === 0) return;
    const batches = [...this.pending];
    this.pending.clear();
    for (const [element, entries] of batches) {
      if (!element.isConnected) continue;
      element.querySelector(`.${EMPTY_CLASS}`)?.remove();
      const fragment = element.ownerDocument.createDocumentFragment();
      for (const entry of entries) fragment.appendChild(logRow(entry, element.ownerDocument));
      element.appendChild(fragment);
      element.scrollTop = element.scrollHeight;
    }
  }

  /** Shows exactly these entries (or the empty note) and scrolls to the end. */
  show(element, entries, emptyText) {
    if (!element) return;
    this.pending.delete(element);
    if (entries.length === 0) {
      element.innerHTML = `<div class="${EMPTY_CLASS}">${escapeHtml(emptyText)}</div>`;
    } else {
      element.replaceChildren(...entries.map((entry) => logRow(entry, element.ownerDocument)));
    }
    element.scrollTop = element.scrollHeight;
  }

  /** Forgets queued rows (the viewer is going away). */
  clear() {
    this.pending.clear();
  }
}
