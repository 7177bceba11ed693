/**
 * The hidden content-editor switch: five quick clicks on the version text ask whether to
 * turn the editor mode on or off. Its texts are fixed Chinese by design.
 */
import { metaApi } from '../../core/api/meta.js';
import { confirmDialog } from '../../core/dialogs.js';
import { Toast } from '../../core/toast.js';
import { createClickCounter } from './click-counter.js';

export const META_REFRESH_DELAY_MS = 600;

const TEXTS = {
  askEnable: '要打开【内容编辑模式】吗？方案详情页会出现「编辑」按钮；退出方法是再次点 5 次版本号。',
  askDisable: '要关闭【内容编辑模式】吗？方案详情页的「编辑」按钮将隐藏。',
  enabled: '内容编辑模式已打开',
  disabled: '内容编辑模式已关闭',
  failed: '切换失败: ',
};

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/**
 * Asks, switches the editor mode to the opposite of the current one, and redraws the page
 * with the fresh metadata.
 * @param {() => void} rerender
 */
export async function toggleEditorMode(rerender, { wait = sleep } = {}) {
  const enable = !window.__APP_META__?.editor_enabled;
  if (!(await confirmDialog(enable ? TEXTS.askEnable : TEXTS.askDisable, { strict: true }))) return;
  try {
    await metaApi.setEditor(enable);
  } catch (err) {
    Toast.error(TEXTS.failed + (err?.message ?? err));
    return;
  }
  Toast.success(enable ? TEXTS.enabled : TEXTS.disabled);
  await wait(META_REFRESH_DELAY_MS);
  try {
    window.__APP_META__ = await metaApi.get();
    rerender();
  } catch {
    // The switch itself worked; the next start-up reads the metadata again.
  }
}

// Module state: one counter for the life of the page, so a redraw does not lose the
// count, and the redraw of the page now on screen.
let currentRerender = () => {};
const counter = createClickCounter(() => toggleEditorMode(() => currentRerender()));

/** Counts clicks on the version text `app-update-version`. */
export function wireEditorSwitch(root, rerender) {
  currentRerender = rerender;
  root.querySelector('#app-update-version')?.addEventListener('click', () => counter.click());
}
