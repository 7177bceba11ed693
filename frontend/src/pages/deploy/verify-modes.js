/** The `verify-modes` renderer: a step whose tools come in several selectable modes. */
import { escapeHtml } from '../../core/escape.js';
import { getLocalizedField } from '../../core/i18n.js';
import { stepRenderers } from './registry.js';
import { page } from './state.js';
import { actionArea, contentHtml, instructions } from './view/common.js';
import { attr } from '../../core/dom.js';

const MODE_TOOLS = new Set([
  'text-chat',
  'image-predict',
  'image-text-chat',
  'image-text-to-image',
  'http-debug',
  'video-stream',
  'preview',
]);

/** @returns {string} the mode id in force, stored as the step's `selectedMode` */
export function modeInForce(step, state) {
  const modes = Object.entries(step.modes ?? {});
  if (modes.length === 0) return null;
  if (state && step.modes[state.selectedMode]) return state.selectedMode;
  const chosen = (modes.find(([, mode]) => mode?.default) ?? modes[0])[0];
  if (state) state.selectedMode = chosen;
  return chosen;
}

/** @returns {object} the substitute step a mode's tool works on */
export function modeStep(step, modeId) {
  const mode = step.modes[modeId] ?? {};
  const traits = mode.ui_traits ?? step.ui_traits;
  const substitute = {
    id: step.id,
    name: mode.name,
    name_i18n: mode.name_i18n,
    type: mode.type ?? step.type,
    category: 'verify',
    config: mode.config,
    user_inputs: mode.user_inputs ?? step.user_inputs,
    ui_traits: traits,
    modes: step.modes,
    section: step.section,
    required: step.required,
  };
  const renderer = traits?.renderer;
  if (renderer === 'video-stream' || renderer === 'preview') {
    const preview = mode.config?.preview ?? {};
    substitute.type = 'preview';
    substitute.preview = {
      user_inputs: (mode.user_inputs ?? []).map((input) => ({ ...input })),
      video: preview.video,
      mqtt: preview.mqtt,
      overlay: preview.overlay,
      display: preview.display,
    };
  }
  return substitute;
}

/** Draws the mode's tool into the mode content and starts it. */
export function mountMode(step, modeId) {
  const content = document.getElementById(`mode-content-${step.id}`);
  if (!content) return;
  const substitute = modeStep(step, modeId);
  page.overrides.set(step.id, substitute);
  const name = substitute.ui_traits?.renderer;
  const renderer = MODE_TOOLS.has(name) ? stepRenderers.get(name) : undefined;
  const troubleshoot = step.modes[modeId]?.troubleshoot;
  const state = page.stepStates.get(step.id);
  const tool = renderer?.render
    ? renderer.render(substitute, state, '', { embedded: true })
    : `<div class="deploy-mode-unknown">${escapeHtml(`Unknown mode type: ${name || 'none'}`)}</div>`;
  content.innerHTML = `${tool}${troubleshoot ? `<div class="deploy-troubleshoot">${contentHtml(troubleshoot)}</div>` : ''}`;
  renderer?.init?.(step.id);
}

export const verifyModesRenderer = {
  render(step, state, descriptionHtml) {
    const current = modeInForce(step, state);
    const modes = Object.entries(step.modes ?? {});
    const selector =
      modes.length >= 2
        ? `<div class="deploy-mode-selector">${modes
            .map(
              ([modeId, mode]) => `
          <label class="deploy-mode-option${modeId === current ? ' selected' : ''}" data-device-id="${attr(step.id)}" data-mode-id="${attr(modeId)}">
            <input type="radio" name="mode-${attr(step.id)}" value="${attr(modeId)}"${modeId === current ? ' checked' : ''}>
            <span class="deploy-mode-name">${escapeHtml(getLocalizedField(mode, 'name') || modeId)}</span>
          </label>`,
            )
            .join('')}</div>`
        : '';
    return `${instructions(descriptionHtml)}${selector}<div id="mode-content-${attr(step.id)}" class="deploy-mode-content"></div>${actionArea(step, { manual: true })}`;
  },
};

if (!stepRenderers.get('verify-modes')) stepRenderers.register('verify-modes', verifyModesRenderer);
