/**
 * Shortens an image reference around its middle so that both the repository's start and
 * the tag stay readable.
 */
export const IMAGE_CHIP_LIMIT = 40;
const DOTS = '...';
// Below this much room for the name, cutting it around the tag says nothing useful.
const MIN_NAME_ROOM = 7;

function cutMiddle(text, keep) {
  const head = Math.ceil(keep / 2);
  const tail = Math.floor(keep / 2);
  return text.slice(0, head) + DOTS + text.slice(text.length - tail);
}

/**
 * @param {string} text e.g. "registry/app:1.2"
 * @param {number} [limit]
 * @returns {string} at most `limit` characters; a tag after the last colon is kept whole when it fits
 */
export function middleEllipsis(text, limit = IMAGE_CHIP_LIMIT) {
  const value = String(text ?? '');
  if (value.length <= limit) return value;
  const colon = value.lastIndexOf(':');
  if (colon > 0) {
    const tag = value.slice(colon);
    const name = value.slice(0, colon);
    const room = limit - tag.length;
    // A "/" after the colon means it separates a registry's port, not a tag.
    if (!tag.includes('/') && room >= MIN_NAME_ROOM && name.length > room)
      return cutMiddle(name, room - DOTS.length) + tag;
  }
  return cutMiddle(value, limit - DOTS.length);
}
