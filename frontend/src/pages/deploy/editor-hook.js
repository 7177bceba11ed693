/**
 * Where the content editor attaches to the deploy guide (frontend/src/editor/). `mount`
 * returns the unmount function.
 */
import { isEditorEnabled } from '../../core/editor-state.js';
import { mountDeployGuideEditor as mountEditor } from '../../editor/deploy-guide-editor.js';

export const deployGuideEditor = {
  /** @param {{solution: object, root: HTMLElement, presetId?: () => string|null}} context */
  mount: (context) => mountEditor(context),
};

/** @returns {() => void} removes the hook again */
export function mountDeployGuideEditor(context) {
  return isEditorEnabled() ? deployGuideEditor.mount(context) : () => {};
}
