/**
 * A log's full history and what a viewer shows of it. Every rule is kept up to date as
 * lines arrive, so a line costs the same whether the history holds ten lines or a
 * million: the per-level counts, the lines the compact view keeps and the lines that
 * match a search. Only changing a switch or the search walks the history, once.
 */

export class LogHistory {
  /** @param {(entry: object) => boolean} compact which lines the compact view keeps */
  constructor(compact = () => true) {
    this.compact = compact;
    this.detailed = false;
    this.query = '';
    this.reset();
  }

  reset() {
    this.entries = [];
    /** Indexes of the lines the compact view keeps, in order. */
    this.compactIndexes = [];
    /** Indexes of the shown lines matching the search, or null without a search. */
    this.matchIndexes = this.query ? [] : null;
    this.levels = new Map();
  }

  /** Adds a line; it joins every list it belongs to. */
  append(entry) {
    const index = this.entries.push(entry) - 1;
    this.levels.set(entry.level, (this.levels.get(entry.level) ?? 0) + 1);
    const kept = this.compact(entry);
    if (kept) this.compactIndexes.push(index);
    if (this.matchIndexes && (kept || this.detailed) && this.matches(entry)) this.matchIndexes.push(index);
  }

  /** @returns {number} lines of this level in the whole history */
  countOf(level) {
    return this.levels.get(level) ?? 0;
  }

  /** @returns {number} lines the current detail setting shows (the search aside) */
  get count() {
    return this.detailed ? this.entries.length : this.compactIndexes.length;
  }

  /** @returns {number} lines on screen: those the detail setting shows that match the search */
  get shownCount() {
    return this.matchIndexes ? this.matchIndexes.length : this.count;
  }

  /** @returns {object} the shown line at a position (0 … shownCount - 1) */
  shownAt(position) {
    const list = this.matchIndexes ?? (this.detailed ? null : this.compactIndexes);
    return this.entries[list ? list[position] : position];
  }

  setDetailed(detailed) {
    if (this.detailed === Boolean(detailed)) return;
    this.detailed = Boolean(detailed);
    if (this.query) this.rebuildMatches();
  }

  /** Shows only lines containing the text (any case); an empty text ends the search. */
  setQuery(text) {
    const query = String(text ?? '')
      .trim()
      .toLowerCase();
    if (query === this.query) return;
    this.query = query;
    if (query) this.rebuildMatches();
    else this.matchIndexes = null;
  }

  matches(entry) {
    return String(entry.message ?? '')
      .toLowerCase()
      .includes(this.query);
  }

  rebuildMatches() {
    const matchIndexes = [];
    const consider = (index) => {
      if (this.matches(this.entries[index])) matchIndexes.push(index);
    };
    if (this.detailed) for (let index = 0; index < this.entries.length; index += 1) consider(index);
    else for (const index of this.compactIndexes) consider(index);
    this.matchIndexes = matchIndexes;
  }

  /** @returns {string} every line of the history, whatever is shown, one per text line */
  text() {
    return this.entries.map(formatLine).join('\n') + (this.entries.length ? '\n' : '');
  }
}

/** @returns {string} "[time] level: message" */
export const formatLine = (entry) => `[${entry.timestamp}] ${entry.level}: ${entry.message}`;

/**
 * The rows a scrolled list needs in the DOM: those in view and a margin either side.
 * @returns {{first: number, last: number}} positions first … last - 1
 */
export function visibleRange({ scrollTop, viewportHeight, rowHeight, total, overscan }) {
  const first = Math.max(0, Math.floor(scrollTop / rowHeight) - overscan);
  const last = Math.min(total, Math.ceil((scrollTop + viewportHeight) / rowHeight) + overscan);
  return { first: Math.min(first, last), last };
}
