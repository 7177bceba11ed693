/**
 * The `preview` step renderer (alias `video-stream`): the inputs form, the live preview
 * session with its overlay, the connect flow from the inputs, and stopping the previewed
 * service when the preview stops (`behavior.stop_on_disconnect`).
 */
import { escapeHtml } from '../../../../core/escape.js';
import { getApiBase } from '../../../../core/backend.js';
import { getLocalizedField, t } from '../../../../core/i18n.js';
import { openExternal } from '../../../../core/shell-bridge.js';
import { Toast } from '../../../../core/toast.js';
import { resolveAssetUrl } from '../../../../core/api/assets.js';
import { isRelativeReference } from '../../../../core/asset-links.js';
import { attr, byId } from '../../../../core/dom.js';
import { stepRenderers } from '../../registry.js';
import { fillTemplate } from '../../rules/templates.js';
import { findStep, page } from '../../state.js';
import { priorValuesFor } from '../../view/layouts.js';
import { sshMemory } from '../../view/forms.js';
import { chosenTarget } from '../../view/targets.js';
import { actionTargetType, mqttOptions, usableExternalAddress, videoOptions } from './connect-options.js';
import { builtInOverlay } from './overlays/index.js';
import { PreviewSession } from './preview-session.js';

const LIVE_DATA_MS = 1000;

const stateOf = (stepId) => page.stepStates.get(stepId);
const previewOf = (step) => step?.preview ?? {};

// --- inputs form ---------------------------------------------------------------------------

function initialValue(step, input) {
  let value = input.default ?? '';
  if (input.default_template) {
    const prior = priorValuesFor(step.id);
    if (!prior.host) {
      const host = sshMemory.read?.().last_host;
      if (host) prior.host = host;
    }
    const filled = fillTemplate(String(input.default_template), prior);
    if (filled && !filled.includes('{{')) value = filled;
  }
  return String(value ?? '');
}

function inputField(step, input, { plain = false, width = '' } = {}) {
  const id = `preview-input-${step.id}-${input.id}`;
  const common = `id="${attr(id)}" class="form-input preview-input" data-device-id="${attr(step.id)}" data-input-id="${attr(input.id)}"${input.placeholder ? ` placeholder="${attr(input.placeholder)}"` : ''}${input.default_template ? ` data-default-template="${attr(input.default_template)}"` : ''}${input.required ? ' required' : ''}${width ? ` style="width: ${width}"` : ''}`;
  const value = plain ? String(input.default ?? '') : initialValue(step, input);
  let control;
  if (input.type === 'select' && !plain) {
    const options = (input.options ?? [])
      .map(
        (option) =>
          `<option value="${attr(option.value)}"${String(option.value) === value ? ' selected' : ''}>${escapeHtml(getLocalizedField(option, 'label') ?? option.value)}</option>`,
      )
      .join('');
    control = `<select ${common}>${options}</select>`;
  } else {
    control = `<input type="${input.type === 'password' && !plain ? 'password' : 'text'}" ${common} value="${attr(value)}">`;
  }
  const label = getLocalizedField(input, 'name') ?? input.id;
  return `<div class="deploy-field preview-field"><label for="${attr(id)}">${escapeHtml(label)}</label>${control}</div>`;
}

function inputsForm(step) {
  const inputs = previewOf(step).user_inputs ?? step.user_inputs ?? [];
  if (!inputs.length) return '';
  const byName = new Map(inputs.map((input) => [input.id, input]));
  let fields;
  if (byName.has('mqtt_broker') && byName.has('mqtt_port')) {
    const field = (name, options) => (byName.has(name) ? inputField(step, byName.get(name), options) : '');
    fields = `
      ${field('rtsp_url')}
      <div class="preview-row">${field('mqtt_broker')}${field('mqtt_port', { plain: true, width: '100px' })}</div>
      ${field('mqtt_topic')}
      <div class="preview-row">${field('mqtt_username')}${field('mqtt_password')}</div>`;
  } else {
    fields = inputs
      .filter((input) => input.id)
      .map((input) => inputField(step, input))
      .join('');
  }
  return `<form class="deploy-user-inputs preview-inputs" data-device-id="${attr(step.id)}" onsubmit="return false">${fields}</form>`;
}

/** Every field of the step's form, by input id. */
function formValues(stepId) {
  const values = {};
  for (const field of document.querySelectorAll(`.preview-input[data-device-id="${CSS.escape(stepId)}"]`))
    values[field.dataset.inputId] = field.value;
  return values;
}

// --- action button -------------------------------------------------------------------------

function refreshButton(stepId) {
  const button = byId(`deploy-btn-${stepId}`);
  const state = stateOf(stepId);
  if (!button || !state) return;
  const busy = Boolean(state.previewTransitioning);
  let label = t('preview.actions.connect');
  if (busy) label = t(state.previewConnected ? 'preview.actions.disconnecting' : 'preview.actions.connecting');
  else if (state.previewConnected) label = t('preview.actions.disconnect');
  else if (state.deploymentStatus === 'completed') label = `✓ ${t('deploy.status.completed')}`;
  button.textContent = label;
  button.disabled = busy;
  button.classList.toggle('spinning', busy);
}

// --- stop on disconnect --------------------------------------------------------------------

async function stopTargetService(step) {
  const behavior = previewOf(step).behavior ?? {};
  if (!behavior.stop_on_disconnect || !behavior.target_device_id) return;
  const targetId = behavior.target_device_id;
  const target = findStep(targetId);
  const state = stateOf(targetId);
  if (!target || !state?.connection) {
    console.warn(`[Preview] stop_on_disconnect skipped: missing deployed target state for '${targetId}'`);
    return;
  }
  const chosen = chosenTarget(target, state);
  const configFile = chosen?.config_file || target.config_file;
  if (!configFile) {
    console.warn(`[Preview] stop_on_disconnect skipped: config_file missing for '${targetId}'`);
    return;
  }
  const body = {
    solution_id: page.solution?.id,
    target_device_id: targetId,
    config_file: configFile,
    action_id: behavior.action || 'stop_service',
    connection: state.connection,
  };
  const targetType = actionTargetType(chosen, state.selectedTarget ?? chosen?.id);
  if (targetType) body.target_type = targetType;
  try {
    const response = await fetch(`${getApiBase()}/preview/device/action`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(body),
    });
    const answer = await response.json().catch(() => ({}));
    if (!response.ok) throw new Error(answer.detail || t('preview.errors.actionFailed'));
  } catch (error) {
    Toast.show(t('preview.errors.stopTargetFailed', { message: error.message }), 'warning');
  }
}

// --- overlay -------------------------------------------------------------------------------

function loadScript(src) {
  if ([...document.scripts].some((script) => script.src === new URL(src, document.baseURI).href))
    return Promise.resolve();
  return new Promise((resolve, reject) => {
    const script = document.createElement('script');
    script.src = src;
    script.onload = resolve;
    script.onerror = () => reject(new Error(`Cannot load ${src}`));
    document.head.append(script);
  });
}

/** A drawing function from the solution's own assets, or null (logged) when it cannot be had. */
export async function overlayScript(solutionId, overlay) {
  const references = [...(overlay.dependencies ?? []), overlay.script_file];
  if (
    !references.every(
      (reference) => typeof reference === 'string' && isRelativeReference(reference) && !reference.startsWith('/'),
    )
  ) {
    console.error('Overlay scripts must be files of the solution (relative paths)');
    return null;
  }
  try {
    for (const dependency of overlay.dependencies ?? []) await loadScript(resolveAssetUrl(solutionId, dependency));
    const response = await fetch(resolveAssetUrl(solutionId, overlay.script_file));
    if (!response.ok) throw new Error(`HTTP ${response.status}`);
    const source = await response.text();
    // Code the solution ships on purpose: running it is the job.
    return new Function('ctx', 'data', 'canvas', 'img', source);
  } catch (error) {
    console.error('Overlay script failed to load:', error);
    return null;
  }
}

// --- live data for the data viewer ---------------------------------------------------------

function showPayload(output, payload) {
  let value = payload;
  if (typeof value === 'string') {
    try {
      value = JSON.parse(value);
    } catch {
      output.textContent = payload;
      return;
    }
  }
  output.textContent = JSON.stringify(value, null, 2);
}

function feedDataViewer(stepId, session) {
  const output = byId(`data-channel-output-${stepId}-0`);
  if (!output) return;
  window._dataChannelIntervals ??= page.toolSessions.dataChannelTimers;
  const write = () => {
    if (session.lastMqttPayload !== null && session.lastMqttPayload !== undefined)
      showPayload(output, session.lastMqttPayload);
  };
  const interval = setInterval(() => {
    if (document.visibilityState !== 'hidden') write();
  }, LIVE_DATA_MS);
  const visibilityListener = () => {
    if (document.visibilityState === 'visible') write();
  };
  document.addEventListener('visibilitychange', visibilityListener);
  page.toolSessions.dataChannelTimers.set(stepId, { interval, visibilityListener });
}

// --- connect flow --------------------------------------------------------------------------

async function connectFlow(stepId) {
  const step = findStep(stepId);
  const state = stateOf(stepId);
  if (!step || !state) return;
  const values = formValues(stepId);
  state.userInputs = { ...(state.userInputs ?? {}), ...values };
  const preview = previewOf(step);
  try {
    const video = videoOptions(preview, values);
    if (preview.video?.type === 'external_url') {
      if (!video.externalUrl) throw new Error(t('preview.errors.hostRequired'));
      if (!usableExternalAddress(video.externalUrl)) throw new Error(t('preview.errors.invalidUrl'));
      await openExternal(video.externalUrl);
      Toast.show(t('preview.connected'), 'success');
      return;
    }
    const session = page.toolSessions.previews.get(stepId);
    if (!session) throw new Error(t('preview.errors.notInitialized'));
    await session.connect({ ...video, ...mqttOptions(preview, values) });
    Toast.show(t('preview.connected'), 'success');
  } catch (error) {
    Toast.show(`${t('preview.connectionFailed')}: ${error.message}`, 'error');
  }
}

async function transition(stepId, run) {
  const state = stateOf(stepId);
  if (!state || state.previewTransitioning) return;
  state.previewTransitioning = true;
  refreshButton(stepId);
  try {
    await run();
  } finally {
    state.previewConnected = Boolean(page.toolSessions.previews.get(stepId)?.isConnected);
    state.previewTransitioning = false;
    refreshButton(stepId);
  }
}

// --- the renderer --------------------------------------------------------------------------

export const previewRenderer = {
  render(step, state, descriptionHtml) {
    const description = descriptionHtml
      ? `<div class="deploy-pre-instructions markdown-content">${descriptionHtml}</div>`
      : '';
    const body =
      previewOf(step).video?.type === 'external_url'
        ? `<div class="deploy-action-area">
             <div class="deploy-action-title"><span>${escapeHtml(t('preview.title'))}</span></div>
             <p class="deploy-action-desc">${escapeHtml(t('preview.description'))}</p>
             <button type="button" id="deploy-btn-${attr(step.id)}" class="btn btn-primary deploy-action-btn" data-device-id="${attr(step.id)}">${escapeHtml(t('preview.actions.connect'))}</button>
           </div>`
        : `<div id="preview-container-${attr(step.id)}" class="preview-container"></div>`;
    return `${description}${inputsForm(step)}${body}`;
  },

  async init(stepId) {
    const step = findStep(stepId);
    const preview = previewOf(step);
    const container = byId(`preview-container-${stepId}`);
    if (step?.type !== 'preview' || preview.video?.type === 'external_url' || !container) return;
    page.toolSessions.previews.get(stepId)?.destroy?.();
    const session = new PreviewSession(container, {
      aspectRatio: preview.display?.aspect_ratio ?? '16:9',
      showStats: preview.display?.show_stats !== false,
      videoType: preview.video?.type,
      onDisconnect: () => stopTargetService(step),
    });
    page.toolSessions.previews.set(stepId, session);
    session.onStatus((status) => {
      const state = stateOf(stepId);
      if (state) state.previewConnected = status === 'connected';
      refreshButton(stepId);
    });
    container.addEventListener('preview:connect', () => transition(stepId, () => connectFlow(stepId)));
    feedDataViewer(stepId, session);
    const overlay = preview.overlay ?? {};
    if (overlay.script_file) session.setOverlayRenderer(await overlayScript(page.solution?.id, overlay));
    else session.setOverlayRenderer(builtInOverlay(overlay.renderer));
  },

  async deploy(stepId) {
    const state = stateOf(stepId);
    const step = findStep(stepId);
    if (!state || state.previewTransitioning) return;
    if (previewOf(step).video?.type === 'external_url') {
      await connectFlow(stepId);
      return;
    }
    const session = page.toolSessions.previews.get(stepId);
    if (!session) {
      await previewRenderer.init(stepId);
      return;
    }
    await transition(stepId, async () => {
      if (state.previewConnected) await session.disconnect();
      else await connectFlow(stepId);
    });
  },

  cleanup(stepId) {
    page.toolSessions.previews.get(stepId)?.destroy?.();
    page.toolSessions.previews.delete(stepId);
  },
};

if (!stepRenderers.get('preview')) stepRenderers.register('preview', previewRenderer, { aliases: ['video-stream'] });
