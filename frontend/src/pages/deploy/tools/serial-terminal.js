/**
 * The serial wizard's terminal: text from the device is appended as text (never markup),
 * gathered per animation frame so that a burst costs one DOM write a frame, and bounded:
 * only the last `limit` characters stay.
 *
 * Each frame's complete lines go into blocks of their own and the unfinished line into a
 * last block: the browser then lays out only the new text in view, not the whole history,
 * when a burst arrives (one block of 200,000 characters took tens of milliseconds a frame).
 */
const DEFAULT_LIMIT = 200_000;
const BLOCK_CHARS = 8192;

/**
 * A block of whole lines. Out of view, the browser skips its layout (content-visibility)
 * and reserves its height from the line count, so a burst lays out only what is seen.
 */
function lineBlock(text) {
  const block = document.createElement('div');
  block.className = 'serial-terminal-lines';
  block.textContent = text;
  let lines = 0;
  for (let at = text.indexOf('\n'); at !== -1; at = text.indexOf('\n', at + 1)) lines += 1;
  block.style.containIntrinsicBlockSize = `auto ${lines * 1.45}em`;
  return block;
}

const defaultSchedule = (draw) =>
  typeof globalThis.requestAnimationFrame === 'function'
    ? globalThis.requestAnimationFrame(draw)
    : setTimeout(draw, 16);

export class SerialTerminal {
  /**
   * @param {HTMLElement} element the terminal's `<pre>`
   * @param {object} [options]
   * @param {number} [options.limit] characters kept
   * @param {(draw: () => void) => void} [options.schedule] runs `draw` before the next paint
   */
  constructor(element, { limit = DEFAULT_LIMIT, schedule = defaultSchedule } = {}) {
    this.element = element;
    this.limit = limit;
    this.schedule = schedule;
    this.pending = '';
    this.shown = element.textContent.length;
    this.tail = null; // the block of the unfinished last line
    this.drawScheduled = false;
  }

  append(text) {
    if (!text) return;
    this.pending += text;
    if (this.pending.length > this.limit) this.pending = this.pending.slice(-this.limit);
    if (this.drawScheduled) return;
    this.drawScheduled = true;
    this.schedule(() => this.draw());
  }

  draw() {
    this.drawScheduled = false;
    if (!this.pending || !this.element.isConnected) return;
    const element = this.element;
    if (!this.tail || this.tail.parentNode !== element) {
      this.tail = document.createElement('div');
      element.appendChild(this.tail);
    }
    const before = this.tail.textContent;
    const text = before + this.pending;
    this.pending = '';
    const cut = text.lastIndexOf('\n') + 1;
    for (let start = 0; start < cut;) {
      // Blocks of at most BLOCK_CHARS cut after a line break (a longer line is one block).
      let end = start + BLOCK_CHARS >= cut ? cut : text.lastIndexOf('\n', start + BLOCK_CHARS - 1) + 1;
      if (end <= start) end = text.indexOf('\n', start) + 1;
      element.insertBefore(lineBlock(text.slice(start, end)), this.tail);
      start = end;
    }
    if (cut > 0 || text !== before) this.tail.textContent = text.slice(cut);
    this.shown += text.length - before.length;
    this.trim();
    element.scrollTop = element.scrollHeight;
  }

  /** Drops the oldest blocks (cutting the first one kept) down to the bound. */
  trim() {
    const element = this.element;
    while (this.shown > this.limit && element.firstChild && element.firstChild !== this.tail) {
      const first = element.firstChild;
      const length = first.textContent.length;
      if (this.shown - length >= this.limit) {
        element.removeChild(first);
        this.shown -= length;
      } else {
        first.textContent = first.textContent.slice(this.shown - this.limit);
        this.shown = this.limit;
      }
    }
    if (this.shown > this.limit) {
      this.tail.textContent = this.tail.textContent.slice(-this.limit);
      this.shown = this.limit;
    }
  }

  clear() {
    this.pending = '';
    this.shown = 0;
    this.tail = null;
    this.element.textContent = '';
  }
}
