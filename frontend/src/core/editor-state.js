/**
 * State of the in-place content editor, shared by the solution and deploy pages and the
 * router's editing guard. While editing (and not previewing), leaving the page asks first.
 */
const UNLOAD_MESSAGE = '您正在编辑内容，确定离开？';

const state = { active: false, solutionId: null, preview: false };

/** @returns {boolean} whether the backend enables content editing */
export const isEditorEnabled = () => Boolean(globalThis.window?.__APP_META__?.editor_enabled);
const subscribers = new Set();

function guardUnload(event) {
  event.preventDefault();
  event.returnValue = UNLOAD_MESSAGE;
  return UNLOAD_MESSAGE;
}

function notify() {
  for (const fn of [...subscribers]) fn(getState());
  if (state.active && !state.preview) globalThis.window?.addEventListener('beforeunload', guardUnload);
  else globalThis.window?.removeEventListener('beforeunload', guardUnload);
}

/** @returns {{active: boolean, solutionId: string|null, preview: boolean}} a copy */
export function getState() {
  return { ...state };
}

/** @returns {Function} removes the subscriber */
export function subscribe(fn) {
  subscribers.add(fn);
  return () => subscribers.delete(fn);
}

export function enterEdit(id) {
  Object.assign(state, { active: true, solutionId: id, preview: false });
  notify();
}

export function exitEdit() {
  Object.assign(state, { active: false, solutionId: null, preview: false });
  notify();
}

export function togglePreview() {
  state.preview = !state.preview;
  notify();
}
