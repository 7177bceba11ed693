/**
 * A log's full history and what a viewer shows of it. Every rule is kept up to date as
 * lines arrive, so a line costs the same whether the history holds ten lines or a
 * million: the per-level counts, the lines the compact view keeps and the lines that
 * match a search. Only changing a switch or the search walks the history, once.
 */

/** Lines per sealed chunk of the store. */
const CHUNK_LINES = 1024;
/** Distinct level names kept as one shared string each. */
const MAX_LEVEL_NAMES = 32;

/**
 * The lines themselves, kept compactly: a long history would otherwise be one object and
 * one string per line, and the garbage collector's pauses grow with the number of live
 * objects. Every CHUNK_LINES lines are sealed into one string with the end of each message.
 */
class LineStore {
  constructor() {
    this.sealed = [];
    this.tail = newChunk();
    this.length = 0;
    this.levelNames = new Map();
  }

  push({ timestamp, level, message }) {
    this.tail.messages.push(String(message));
    this.tail.levels.push(this.shared(level));
    this.tail.times.push(timestamp);
    this.length += 1;
    if (this.tail.messages.length === CHUNK_LINES) this.seal();
  }

  /** @returns {string} the level as one string shared by its lines */
  shared(level) {
    const known = this.levelNames.get(level);
    if (known !== undefined) return known;
    if (this.levelNames.size < MAX_LEVEL_NAMES) this.levelNames.set(level, level);
    return level;
  }

  seal() {
    const { messages, levels, times } = this.tail;
    const ends = new Uint32Array(messages.length);
    let end = 0;
    for (let i = 0; i < messages.length; i += 1) {
      end += messages[i].length;
      ends[i] = end;
    }
    this.sealed.push({ text: messages.join(''), ends, levels, times });
    this.tail = newChunk();
  }

  /** @returns {{timestamp: string, level: string, message: string}} the line at an index */
  at(index) {
    const offset = index % CHUNK_LINES;
    const chunk = this.sealed[Math.floor(index / CHUNK_LINES)];
    if (!chunk) {
      const { messages, levels, times } = this.tail;
      return { timestamp: times[offset], level: levels[offset], message: messages[offset] };
    }
    const start = offset === 0 ? 0 : chunk.ends[offset - 1];
    return {
      timestamp: chunk.times[offset],
      level: chunk.levels[offset],
      message: chunk.text.slice(start, chunk.ends[offset]),
    };
  }
}

const newChunk = () => ({ messages: [], levels: [], times: [] });

export class LogHistory {
  /** @param {(entry: object) => boolean} compact which lines the compact view keeps */
  constructor(compact = () => true) {
    this.compact = compact;
    this.detailed = false;
    this.query = '';
    this.reset();
  }

  reset() {
    this.lines = new LineStore();
    /** Indexes of the lines the compact view keeps, in order. */
    this.compactIndexes = [];
    /** Indexes of the shown lines matching the search, or null without a search. */
    this.matchIndexes = this.query ? [] : null;
    this.levels = new Map();
  }

  /** Adds a line; it joins every list it belongs to. */
  append(entry) {
    const index = this.lines.length;
    this.lines.push(entry);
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
    return this.detailed ? this.lines.length : this.compactIndexes.length;
  }

  /** @returns {number} lines on screen: those the detail setting shows that match the search */
  get shownCount() {
    return this.matchIndexes ? this.matchIndexes.length : this.count;
  }

  /** @returns {object} the shown line at a position (0 … shownCount - 1) */
  shownAt(position) {
    const list = this.matchIndexes ?? (this.detailed ? null : this.compactIndexes);
    return this.lines.at(list ? list[position] : position);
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
      if (this.matches(this.lines.at(index))) matchIndexes.push(index);
    };
    if (this.detailed) for (let index = 0; index < this.lines.length; index += 1) consider(index);
    else for (const index of this.compactIndexes) consider(index);
    this.matchIndexes = matchIndexes;
  }

  /** @returns {object[]} every line of the history, whatever is shown */
  get entries() {
    return Array.from({ length: this.lines.length }, (_, index) => this.lines.at(index));
  }

  /** @returns {string} every line of the history, whatever is shown, one per text line */
  text() {
    return this.entries.map((entry) => `${formatLine(entry)}\n`).join('');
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
