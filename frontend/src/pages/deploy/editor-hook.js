/**
 * Where the content editor attaches to the deploy guide. The editor module replaces
 * `mount`; until it does, mounting adds nothing. `mount` returns the unmount function.
 */
import { isEditorEnabled } from '../../core/editor-state.js';

export const deployGuideEditor = {
  /** @param {{solution: object, root: HTMLElement}} context */
  mount: (context) => {
    void context;
    return () => {};
  },
};

/** @returns {() => void} removes the hook again */
export function mountDeployGuideEditor(context) {
  return isEditorEnabled() ? deployGuideEditor.mount(context) : () => {};
}
