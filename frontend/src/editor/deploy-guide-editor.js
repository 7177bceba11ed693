/**
 * The content editor on the deploy page: the chosen preset's text of the deploy guide
 * becomes editable while editing this solution. Only that preset's section of the guide
 * is replaced when it is saved. A small bar above the preset text enters and leaves edit
 * mode here, as the detail page's button and top bar do there.
 */
import { getState, subscribe } from '../core/editor-state.js';
import { i18n } from '../core/i18n.js';
import { guideFile } from './localized-fields.js';
import { mountMarkdownEditor } from './markdown-editor.js';
import { enterSession, exitSession } from './session.js';

function controls(anchor, solutionId) {
  const bar = document.createElement('div');
  bar.className = 'editor-guide-bar';
  const button = document.createElement('button');
  button.type = 'button';
  button.className = 'btn btn-secondary btn-sm';
  button.id = 'editor-guide-toggle';
  bar.append(button);
  button.addEventListener('click', () => {
    if (getState().active) exitSession();
    else enterSession(solutionId).catch((error) => console.error(error));
  });
  anchor.before(bar);
  return {
    show: (active) => {
      button.textContent = active ? '退出编辑' : '编辑';
      button.title = active ? '保留已编辑内容，关闭编辑器 UI' : '';
    },
    remove: () => bar.remove(),
  };
}

/**
 * @param {{solution: object, root: HTMLElement, presetId?: () => string|null}} context
 * @returns {() => void} unmounts the editor and stops following the state
 */
export function mountDeployGuideEditor({ solution, root, presetId = () => null }) {
  const container = root.querySelector('#deploy-preset-section-content');
  if (!container) return () => {};
  const bar = controls(root.querySelector('#deploy-preset-section') ?? container, solution.id);
  let unmount = () => {};
  const redraw = (state) => {
    unmount();
    unmount = () => {};
    const mine = state.active && state.solutionId === solution.id;
    bar.show(mine);
    if (!mine || state.preview || !presetId()) return;
    unmount = mountMarkdownEditor({
      container,
      solutionId: solution.id,
      relFile: guideFile(i18n.locale),
      section: () => ({ preset: presetId() }),
    });
  };
  const unsubscribe = subscribe(redraw);
  redraw(getState());
  return () => {
    unsubscribe();
    unmount();
    bar.remove();
  };
}
