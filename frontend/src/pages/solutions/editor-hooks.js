/**
 * Where the in-place content editor attaches to the detail page. The page provides the
 * elements the editor works on (`.solution-title`, `.solution-summary`,
 * `[data-field="difficulty"]`, `[data-field="estimated_time"]`, `.tags-container`, the
 * `.markdown-content-intro` blocks, `.hero-carousel`, the sticky header's inner row, and
 * the hidden `.gallery-`, `.presets-` and `.partners-section` containers) and calls
 * `mountSolutionEditor` after drawing when the application metadata enables the editor.
 * The editor module (frontend/src/editor/) replaces the body of `mountSolutionEditor`;
 * until it lands, enabling the editor adds nothing to the page.
 */

/**
 * @param {{solution: object, root: HTMLElement}} context the loaded solution and the page's root
 * @returns {() => void} unmounts whatever was mounted; called before the next load
 */
export function mountSolutionEditor(context) {
  void context;
  return () => {};
}
