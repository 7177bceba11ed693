/**
 * The serial wizard's terminal: text from the device is appended as text (never markup),
 * gathered per animation frame so that a burst costs one DOM write a frame, and bounded:
 * only the last `limit` characters stay.
 */
const DEFAULT_LIMIT = 200_000;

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
    element.appendChild(document.createTextNode(this.pending));
    this.shown += this.pending.length;
    this.pending = '';
    // Drop the oldest chunks while what is left still fills the bound.
    while (this.shown > this.limit && element.firstChild) {
      const first = element.firstChild;
      const length = first.textContent.length;
      if (this.shown - length >= this.limit || first === element.lastChild) {
        if (first === element.lastChild) {
          first.textContent = first.textContent.slice(-this.limit);
          this.shown = first.textContent.length;
          break;
        }
        element.removeChild(first);
        this.shown -= length;
      } else {
        first.textContent = first.textContent.slice(this.shown - this.limit);
        this.shown = this.limit;
      }
    }
    element.scrollTop = element.scrollHeight;
  }

  clear() {
    this.pending = '';
    this.shown = 0;
    this.element.textContent = '';
  }
}
