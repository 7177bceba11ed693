/** Marks the detail page's sticky header with `is-stuck` while it sits at the top of the content area. */

/** @returns {boolean} whether the header's top is at or above the area's top plus 1 px */
export const isStuck = (headerTop, areaTop) => headerTop <= areaTop + 1;

/**
 * @param {HTMLElement} area the scrolling content area
 * @param {HTMLElement} header
 * @returns {() => void} stops watching
 */
export function watchStickyHeader(area, header) {
  const update = () => {
    if (!header.isConnected) return stop();
    header.classList.toggle('is-stuck', isStuck(header.getBoundingClientRect().top, area.getBoundingClientRect().top));
  };
  const stop = () => area.removeEventListener('scroll', update);
  area.addEventListener('scroll', update, { passive: true });
  update();
  return stop;
}
