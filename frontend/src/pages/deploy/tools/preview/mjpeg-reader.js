/**
 * Splits an MJPEG byte stream into JPEG frames (FF D8 … FF D9), for pages served by the
 * development server, which cannot show the backend's stream in a picture element itself.
 */

const SOI = [0xff, 0xd8];
const EOI = [0xff, 0xd9];

function indexOfPair(bytes, pair, from) {
  for (let i = Math.max(0, from); i < bytes.length - 1; i += 1)
    if (bytes[i] === pair[0] && bytes[i + 1] === pair[1]) return i;
  return -1;
}

export class JpegFrameSplitter {
  constructor() {
    this.buffer = new Uint8Array(0);
  }

  /** Appends bytes; returns the complete frames they finished. */
  push(chunk) {
    const merged = new Uint8Array(this.buffer.length + chunk.length);
    merged.set(this.buffer);
    merged.set(chunk, this.buffer.length);
    const frames = [];
    let rest = merged;
    for (;;) {
      const start = indexOfPair(rest, SOI, 0);
      if (start < 0) {
        // Keep a trailing FF that may begin the next marker.
        rest = rest.length && rest[rest.length - 1] === 0xff ? rest.slice(-1) : new Uint8Array(0);
        break;
      }
      const end = indexOfPair(rest, EOI, start + 2);
      if (end < 0) {
        rest = rest.slice(start);
        break;
      }
      frames.push(rest.slice(start, end + 2));
      rest = rest.slice(end + 2);
    }
    this.buffer = rest;
    return frames;
  }
}
