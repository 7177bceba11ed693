/**
 * The deploy page (route `deploy` with `{id, preset?}`): a solution's deployment
 * definition as a guided wizard of steps.
 */
import { cssEscape } from './dom.js';
import { openDockerFixUp } from './docker-fix-up.js';
import { getApiBase } from '../../core/backend.js';
import { serialCameraApi } from '../../core/api/serial-camera.js';
import { solutionsApi } from '../../core/api/solutions.js';
import { i18n, onLocaleChange, t } from '../../core/i18n.js';
import { router } from '../../core/router.js';
import { openExternal } from '../../core/shell-bridge.js';
import { Toast } from '../../core/toast.js';
import {
  detectDevices,
  onPortChosen,
  showChosenPort,
  refreshAudioInputs,
  refreshSerialInputs,
  refreshSerialPorts,
  scanNetwork,
  testSSHConnection,
} from './device-ops.js';
import { mountDeployGuideEditor } from './editor-hook.js';
import { evaluateConditions, installFormBehaviour, rememberShownSshValues } from './inputs-behaviour.js';
import { stepRenderers } from './registry.js';
import { choosePreset, initialGroupSelections, isManualStep } from './rules/steps.js';
import { declaredKind, isLocalTarget, targetForKind, targetKind } from './rules/targets.js';
import { advance } from './advance.js';
import { invalidInputs, markInvalidInputs } from './input-checks.js';
import { dockerFixUp } from './log-stream.js';
import { renderPostDeployment } from './post-deployment.js';
import { loadPreviousRuns } from './previous-runs.js';
import { startDeployment } from './start-request.js';
import { attachLogViewer, discardPendingLogRows, setDetailedLogs, setLogsExpanded, toggleLogs } from './step-logs.js';
import { markDeviceComplete, refreshStatus, statusHooks } from './step-status.js';
import {
  createStepState,
  endPage,
  ensureStepStates,
  findStep,
  isSingleChoice,
  page,
  pageGuard,
  resetPage,
  visibleSteps,
} from './state.js';
import { mountMode } from './verify-modes.js';
import { installDataViewerClicks } from './tools/data-viewer.js';
import './tools/web-dashboard.js';
import './tools/voice-demo.js';
import './tools/http-debug.js';
import './tools/text-chat.js';
import './tools/image-predict.js';
import './tools/image-text-chat.js';
import './tools/image-text-to-image.js';
import './tools/preview/preview-tool.js';
import './tools/serial-wizard.js';
import './tools/serial-camera.js';
import { contentHtml } from './view/common.js';
import { selectedCard, stepNotes, targetContent } from './view/layouts.js';
import {
  choiceOption,
  deviceGroupsMarkup,
  disabledPresetBanner,
  loadingMarkup,
  pageMarkup,
  sectionsMarkup,
} from './view/page-markup.js';
import { targetSelector } from './view/targets.js';
import { byId } from '../../core/dom.js';
import { openCheckDockerFix, runPreDeployCheck } from './pre-deploy-check.js';

const ROUTE = 'deploy';
const contentArea = () => byId('content-area');
let routePresetId = null;
/** The latest section request per block: an older answer never covers a newer choice. */
const sectionRequests = new Map();

/**
 * @returns {() => boolean} whether this request is still the block's latest one on the
 *   page that sent it
 */
function latestRequest(block) {
  const live = pageGuard();
  const ticket = (sectionRequests.get(block) ?? 0) + 1;
  sectionRequests.set(block, ticket);
  return () => live() && sectionRequests.get(block) === ticket;
}

function showError(error) {
  console.error('[Deploy]', error);
  Toast.error(`${t('common.error')}: ${error.message}`);
}

/** The action button of a sequential step. */
function dispatchAction(stepId) {
  const step = findStep(stepId);
  if (!step) return;
  if (isSingleChoice()) {
    startDeployment(stepId);
    return;
  }
  const renderer = stepRenderers.get(step.ui_traits?.renderer);
  if (isManualStep(step)) markDeviceComplete(stepId, advance);
  else if (renderer?.deploy) renderer.deploy(stepId, advance);
  else startDeployment(stepId);
}

function toggleSection(stepId) {
  const state = page.stepStates.get(stepId);
  if (!state) return;
  state.sectionExpanded = !state.sectionExpanded;
  byId(`content-${stepId}`)?.classList.toggle('expanded', state.sectionExpanded);
  byId(`chevron-${stepId}`)?.classList.toggle('expanded', state.sectionExpanded);
  byId(`section-header-${stepId}`)?.setAttribute('aria-expanded', String(state.sectionExpanded));
}

function refreshInputLists(root) {
  refreshSerialInputs(root).catch(() => {});
  refreshAudioInputs(root).catch(() => {});
}

/** Redraws a target step's selector, target content and notes after a new choice. */
function redrawTarget(stepId) {
  const step = findStep(stepId);
  const state = page.stepStates.get(stepId);
  if (!step || !state) return;
  const selector = byId(`target-selector-${stepId}`);
  if (selector) selector.outerHTML = targetSelector(step, state);
  const content = byId(`target-content-${stepId}`);
  if (content) {
    content.innerHTML = targetContent(step);
    rememberShownSshValues(content);
    evaluateConditions(content);
  }
  const notes = stepNotes(step);
  for (const [className, html] of [
    ['deploy-post-deploy', notes.postDeploy],
    ['deploy-troubleshoot', notes.troubleshoot],
  ]) {
    const block = document.querySelector(`#content-${cssEscape(stepId)} .${className}`);
    if (!block) continue;
    block.innerHTML = html ? contentHtml(html) : '';
    block.hidden = !html;
  }
  refreshInputLists(content ?? document);
}

function chooseTarget(stepId, targetId, { rememberKind = null } = {}) {
  const state = page.stepStates.get(stepId);
  if (!state || !targetId) return;
  const changed = state.selectedTarget !== targetId;
  state.selectedTarget = targetId;
  if (rememberKind) state.lastSelectedByMethod[rememberKind] = targetId;
  if (changed) redrawTarget(stepId);
}

function onKindOption(option, stepId) {
  const step = findStep(stepId);
  const state = page.stepStates.get(stepId);
  if (!step || !state) return;
  const kind = option.dataset.targetType;
  const deviceAware = option.closest('.deploy-mode-selector--device-aware') !== null;
  // The two-option layout counts everything that is not local as remote.
  const kindOf = deviceAware
    ? (id, target) => declaredKind(target) || 'local'
    : (id, target) => (isLocalTarget(id, target) ? 'local' : 'remote');
  const chosen = targetForKind(kind, step.targets, state.lastSelectedByMethod, kindOf);
  if (!chosen || chosen === state.selectedTarget) return;
  state.selectedTarget = chosen;
  state.lastSelectedByMethod[kind] = chosen;
  redrawTarget(stepId);
}

async function switchPreset(presetId) {
  if (presetId === page.selectedPresetId) return;
  page.selectedPresetId = presetId;
  document.querySelectorAll('.deploy-preset-btn').forEach((button) => {
    button.classList.toggle('selected', button.dataset.presetId === presetId);
  });
  const sectionContent = byId('deploy-preset-section-content');
  sectionContent?.classList.add('loading');
  const banner = byId('deploy-preset-disabled');
  if (banner) banner.outerHTML = disabledPresetBanner();
  const groups = byId('deploy-device-groups-container');
  if (groups) groups.innerHTML = deviceGroupsMarkup();
  ensureStepStates();
  const sections = byId('deploy-sections-container');
  if (sections) {
    sections.innerHTML = sectionsMarkup();
    bindSteps(sections);
  }
  const latest = latestRequest('preset');
  try {
    const answer = await solutionsApi.getPresetSection(page.solution.id, presetId, i18n.locale);
    if (!latest()) return;
    const section = answer?.section;
    const box = byId('deploy-preset-section');
    if (section && box) {
      box.querySelector('h3')?.remove();
      if (section.title) {
        const title = document.createElement('h3');
        title.textContent = section.title;
        box.prepend(title);
      }
      const content = byId('deploy-preset-section-content');
      if (content) content.innerHTML = contentHtml(section.description ?? '');
    }
  } catch (error) {
    if (latest()) showError(error);
  } finally {
    if (latest()) byId('deploy-preset-section-content')?.classList.remove('loading');
  }
}

async function changeDeviceGroup(groupId, deviceRef) {
  page.groupSelections[groupId] = deviceRef;
  const content = byId(`device-group-content-${groupId}`);
  content?.classList.add('loading');
  const latest = latestRequest(`group:${groupId}`);
  try {
    const answer = await solutionsApi.getDeviceGroupSection(
      page.solution.id,
      groupId,
      deviceRef,
      i18n.locale,
      page.selectedPresetId,
    );
    if (latest() && answer?.section && content) content.innerHTML = contentHtml(answer.section.description ?? '');
  } catch (error) {
    if (latest()) showError(error);
  } finally {
    if (latest()) content?.classList.remove('loading');
  }
}

function exportManual() {
  const id = page.solution.id;
  const preset = page.selectedPresetId ?? 'null';
  const url = `${getApiBase()}/solutions/${encodeURIComponent(id)}/manual?preset_id=${encodeURIComponent(preset)}&lang=${i18n.locale}`;
  window.__downloadAsset?.(url, `${id}-${preset}-manual.html`);
}

function chooseSingleStep(stepId) {
  const step = findStep(stepId);
  if (!step) return;
  page.selectedStepId = stepId;
  // Options hidden by the preset get their state when first chosen.
  if (!page.stepStates.has(stepId)) page.stepStates.set(stepId, createStepState(step, true));
  document.querySelectorAll('.deploy-choice-option').forEach((option) => {
    const selected = option.dataset.deviceId === stepId;
    option.classList.toggle('selected', selected);
    const radio = option.querySelector('input[type="radio"]');
    if (radio) radio.checked = selected;
  });
  drawSelectedCard();
  if (step.ui_traits?.connection === 'serial') refreshSerialPorts().catch(() => {});
}

let drawingCard = false;

/** Draws the selected step's card from its state and binds it. */
function drawSelectedCard() {
  const holder = byId('selected-device-section');
  const step = page.selectedStepId ? findStep(page.selectedStepId) : null;
  if (!holder || !step || drawingCard) return;
  drawingCard = true;
  try {
    holder.innerHTML = selectedCard(step);
    showChosenPort(step.id);
    rememberShownSshValues(holder);
    attachLogViewer(step.id);
    setLogsExpanded(step.id, page.stepStates.get(step.id)?.logsExpanded ?? false);
    refreshStatus(step.id);
  } finally {
    drawingCard = false;
  }
}

/**
 * A status change redraws the step's option only when its completion changed; the card's
 * status parts are updated in place by the status refresh, so a run's many progress
 * updates leave the card (its form, its log) alone.
 */
function onStepChangedInSingleChoice(stepId) {
  if (!isSingleChoice() || drawingCard) return;
  const option = document.querySelector(`.deploy-choice-option[data-device-id="${cssEscape(stepId)}"]`);
  const step = findStep(stepId);
  const completed = page.stepStates.get(stepId)?.deploymentStatus === 'completed';
  if (option && step && option.classList.contains('completed') !== completed) option.outerHTML = choiceOption(step);
}

function onClick(event) {
  const target = event.target instanceof Element ? event.target : null;
  if (!target) return;
  if (target.closest('#deploy-back-btn')) {
    // The router's guard tears the page down once the navigation goes ahead.
    router.navigate('solution', { id: page.solution?.id ?? routerId() });
    return;
  }
  if (target.closest('#btn-export-manual')) return exportManual();
  const wiki = target.closest('a[data-external-url]');
  if (wiki) {
    event.preventDefault();
    openExternal(wiki.dataset.externalUrl);
    return;
  }
  const preset = target.closest('.deploy-preset-btn');
  if (preset) return void switchPreset(preset.dataset.presetId);
  const header = target.closest('.deploy-section-header');
  if (header) return toggleSection(header.dataset.deviceId);
  const action = target.closest('.deploy-action-btn');
  if (action) return dispatchAction(action.dataset.deviceId);
  const logsToggle = target.closest('.deploy-logs-toggle');
  if (logsToggle) return toggleLogs(logsToggle.dataset.deviceId);
  const check = target.closest('.deploy-check-btn');
  if (check) return void runPreDeployCheck(check.dataset.deviceId, check);
  const dockerFix = target.closest('.deploy-check-docker-fix');
  if (dockerFix) return openCheckDockerFix(dockerFix);
  const test = target.closest('.deploy-test-btn');
  if (test) return void testSSHConnection(test.dataset.deviceId, test);
  const scan = target.closest('.deploy-scan-link');
  if (scan) {
    event.preventDefault();
    return void scanNetwork(scan.dataset.deviceId);
  }
  const refreshPorts = target.closest('[id^="refresh-ports-"]');
  if (refreshPorts) return void refreshSerialPorts(refreshPorts);
  const refreshAudio = target.closest('[id^="refresh-audio-inputs-"]');
  if (refreshAudio) return void refreshAudioInputs(document, refreshAudio);
  const refreshSerial = target.closest('[id^="refresh-serial-inputs-"]');
  if (refreshSerial) return void refreshSerialInputs(document, refreshSerial);
  const choice = target.closest('.deploy-choice-option');
  if (choice) {
    event.preventDefault();
    return chooseSingleStep(choice.dataset.deviceId);
  }
  const modeOption = target.closest('.deploy-mode-option[data-mode-id]');
  if (modeOption) return selectMode(modeOption);
  if (target.closest('select')) return;
  const kindOption = target.closest('.deploy-mode-option[data-target-type]');
  if (kindOption) return onKindOption(kindOption, kindOption.dataset.deviceId);
  const listOption = target.closest('.deploy-mode-option[data-target-id]');
  if (listOption) {
    const step = findStep(listOption.dataset.deviceId);
    const id = listOption.dataset.targetId;
    return chooseTarget(listOption.dataset.deviceId, id, { rememberKind: targetKind(id, step?.targets?.[id]) });
  }
}

function selectMode(option) {
  const stepId = option.dataset.deviceId;
  const state = page.stepStates.get(stepId);
  const step = definitionStep(stepId);
  // A label click reaches here twice (label, then its radio); one mount is enough.
  if (!state || !step || state.selectedMode === option.dataset.modeId) return;
  state.selectedMode = option.dataset.modeId;
  option.parentElement.querySelectorAll('.deploy-mode-option').forEach((other) => {
    const selected = other === option;
    other.classList.toggle('selected', selected);
    const radio = other.querySelector('input');
    if (radio) radio.checked = selected;
  });
  mountMode(step, state.selectedMode);
}

/** The step as drawn, without a mode override (modes belong to the original step). */
function definitionStep(stepId) {
  const override = page.overrides.get(stepId);
  page.overrides.delete(stepId);
  const step = findStep(stepId);
  if (override) page.overrides.set(stepId, override);
  return step;
}

function onChange(event) {
  const target = event.target;
  if (!(target instanceof Element)) return;
  if (target.matches('.detailed-logs-switch')) return setDetailedLogs(target.checked);
  if (target.matches('.device-group-selector')) return void changeDeviceGroup(target.dataset.groupId, target.value);
  if (target.matches('.deploy-serial-select')) return onPortChosen(target.dataset.deviceId, target.value);
  const methodSelect = target.closest('.deploy-method-device-select');
  if (methodSelect)
    return chooseTarget(methodSelect.dataset.deviceId, target.value, { rememberKind: methodSelect.dataset.method });
  const remote = /^remote-device-select-(.+)$/.exec(target.id);
  if (remote) return chooseTarget(remote[1], target.value);
  if (target.id?.startsWith('input-')) {
    evaluateConditions();
    recheckInputs(target);
  }
}

/** A field marked wrong is checked again as soon as the user changes it. */
function recheckInputs(field) {
  if (field.getAttribute('aria-invalid') !== 'true') return;
  const stepId = field.closest('[data-device-id]')?.dataset.deviceId;
  const step = stepId ? findStep(stepId) : null;
  if (step) markInvalidInputs(stepId, invalidInputs(step, page.stepStates.get(stepId)));
}

/** Binds the steps of a container: forms, modes and tool start-up, as at load. */
function bindSteps(root) {
  rememberShownSshValues(root);
  evaluateConditions(root);
  for (const step of visibleSteps()) {
    const drawn = definitionStep(step.id);
    if (!drawn || !root.querySelector(`#section-${cssEscape(step.id)}`)) continue;
    const state = page.stepStates.get(step.id);
    if (drawn.modes && Object.keys(drawn.modes).length > 0) mountMode(drawn, state.selectedMode);
    else stepRenderers.get(drawn.ui_traits?.renderer)?.init?.(step.id);
    refreshStatus(step.id);
  }
  refreshInputLists(root);
}

function draw() {
  const area = contentArea();
  if (!area) return;
  const root = document.createElement('div');
  root.className = 'deploy-page';
  root.innerHTML = pageMarkup();
  area.replaceChildren(root);
  root.addEventListener('click', onClick);
  root.addEventListener('change', onChange);
  root.addEventListener('input', (event) => {
    if (event.target instanceof Element && event.target.id?.startsWith('input-')) recheckInputs(event.target);
  });
  root.addEventListener('submit', (event) => event.preventDefault());
  installDataViewerClicks();
  if (isSingleChoice()) {
    rememberShownSshValues(root);
    for (const stepId of page.stepStates.keys()) refreshStatus(stepId);
  } else {
    bindSteps(root);
  }
  renderPostDeployment();
  page.cleanups.push(mountDeployGuideEditor({ solution: page.solution, root, presetId: () => page.selectedPresetId }));
}

const routerId = () => router.currentParams?.id;

/**
 * Route handler.
 * @param {{id: string, preset?: string}} params
 */
export async function renderDeployPage(params = {}) {
  const area = contentArea();
  if (!area) return;
  installFormBehaviour();
  // A new load ends whatever the previous one still waits for.
  endPage();
  const live = pageGuard();
  // An answer is drawn only while this load is the latest and the deploy page of this
  // solution is still the one on screen.
  const wanted = () => live() && router.currentRoute === ROUTE && router.currentParams?.id === params.id;
  routePresetId = params.preset ?? null;
  area.innerHTML = loadingMarkup();
  area
    .querySelector('#deploy-back-btn')
    ?.addEventListener('click', () => router.navigate('solution', { id: params.id }));
  try {
    const [solution, deployment, previousRuns] = await Promise.all([
      solutionsApi.get(params.id, i18n.locale),
      solutionsApi.getDeployment(params.id, i18n.locale),
      loadPreviousRuns(params.id),
    ]);
    if (!wanted()) return;
    resetPage({ ...solution, deployment });
    page.previousRuns = previousRuns;
    const preset = choosePreset(deployment?.presets, routePresetId);
    page.selectedPresetId = preset?.id ?? null;
    page.groupSelections = initialGroupSelections(preset);
    ensureStepStates();
    draw();
    detectDevices();
  } catch (error) {
    if (wanted()) showError(error);
  }
}

/** A serial-camera tool's record: `{sessionId, dbSessionId, canvas, panel}`. */
function releaseSerialCamera(camera) {
  for (const sessionId of new Set([camera?.sessionId, camera?.dbSessionId].filter(Boolean))) {
    serialCameraApi.deleteSession(sessionId).catch(() => {});
  }
  camera?.canvas?.destroy?.();
  camera?.panel?.destroy?.();
}

/** Releases the page's streams, tool sessions and overrides. */
export function teardownDeployPage() {
  // Answers, timers and streams of this page write nothing any more.
  endPage();
  discardPendingLogRows();
  for (const cleanup of page.cleanups.splice(0)) cleanup();
  for (const step of visibleSteps()) {
    const renderer = stepRenderers.get(findStep(step.id)?.ui_traits?.renderer);
    try {
      renderer?.cleanup?.(step.id);
    } catch (error) {
      console.error('[Deploy] Tool cleanup failed:', error);
    }
  }
  for (const stream of page.logStreams.values()) stream.disconnect();
  page.logStreams.clear();
  page.selectedStepId = null;
  page.selectedPresetId = null;
  for (const timer of page.toolSessions.dataChannelTimers.values()) {
    if (typeof timer === 'object' && timer) {
      clearInterval(timer.interval);
      if (timer.visibilityListener) document.removeEventListener('visibilitychange', timer.visibilityListener);
    } else clearInterval(timer);
  }
  page.toolSessions.dataChannelTimers.clear();
  for (const session of page.toolSessions.previews.values()) session?.destroy?.();
  page.toolSessions.previews.clear();
  for (const camera of page.toolSessions.serialCameras.values()) releaseSerialCamera(camera);
  page.toolSessions.serialCameras.clear();
  page.overrides = new Map();
}

onLocaleChange(() => {
  if (router.currentRoute !== ROUTE || !page.solution) return;
  const id = page.solution.id;
  const preset = page.selectedPresetId;
  teardownDeployPage();
  renderDeployPage(preset ? { id, preset } : { id });
});

statusHooks.onStepChanged = onStepChangedInSingleChoice;
dockerFixUp.open = openDockerFixUp;
