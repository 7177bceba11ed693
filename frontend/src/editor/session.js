/**
 * The editing session: enter, exit, discard and export, shared by the detail page and the
 * deploy page. Edits are on disk as soon as their debounced save has run; Exit keeps them,
 * Discard asks the backend to put the snapshot taken on entering back.
 */
import { alertDialog, confirmDialog } from '../core/dialogs.js';
import { enterEdit, exitEdit } from '../core/editor-state.js';
import { canInvokeHost, invokeHost } from '../core/host.js';
import { cancelAllSavers, flushAllSavers } from './debounce.js';
import { editorApi } from './editor-api.js';
import { mountFloatingToolbar, removeFloatingToolbar } from './floating-toolbar.js';

const reload = () => globalThis.location?.reload();

/** Throws "failed to enter edit mode: {status}"; the editor stays inactive then. */
export async function enterSession(solutionId) {
  await editorApi.enter(solutionId);
  enterEdit(solutionId);
  mountFloatingToolbar();
}

/** Edits still waiting for their debounced save are saved before the page reloads. */
export async function exitSession() {
  await flushAllSavers();
  exitEdit();
  removeFloatingToolbar();
  reload();
}

export async function discardSession(solutionId) {
  if (!(await confirmDialog('确定放弃所有修改？这一操作不可撤销。'))) return;
  // A save still waiting would land after the discard and bring an edit back.
  cancelAllSavers();
  await editorApi.discard(solutionId);
  exitEdit();
  removeFloatingToolbar();
  reload();
}

/** Exports the solution; inside the desktop host the user picks where the zip goes. */
export async function exportSession(solutionId) {
  try {
    const { zip_path: zipPath } = await editorApi.export(solutionId);
    if (canInvokeHost()) {
      const saved = await invokeHost('save_exported_zip', { src: zipPath });
      const path = typeof saved === 'string' ? saved : saved?.path;
      if (path) await alertDialog(`已导出到 ${path}`);
    } else {
      await alertDialog(`Zip 已生成: ${zipPath}`);
    }
  } catch (error) {
    await alertDialog(`导出失败: ${error?.message ?? error}`);
  }
}
