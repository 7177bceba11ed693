/**
 * Where the in-place content editor attaches to the detail page. The page provides the
 * elements the editor works on (`.solution-title`, `.solution-summary`,
 * `[data-field="difficulty"]`, `[data-field="estimated_time"]`, `.tags-container`, the
 * `.markdown-content-intro` blocks, `.hero-carousel`, the sticky header's inner row, and
 * the hidden `.gallery-`, `.presets-` and `.partners-section` containers) and calls
 * `mountSolutionEditor` after drawing when the application metadata enables the editor.
 */
export { mountSolutionEditor } from '../../editor/solution-editor.js';
