/** The deploy page's module state: one solution, its steps' states and live resources. */
import { findStep as findStepIn, visibleSteps as visibleStepsOf } from './rules/steps.js';
import { initialTargetState } from './rules/targets.js';

export const page = {
  solution: null,
  stepStates: new Map(),
  selectedPresetId: null,
  selectedStepId: null,
  groupSelections: {},
  detailedLogs: false,
  logStreams: new Map(),
  toolSessions: { previews: new Map(), serialCameras: new Map(), dataChannelTimers: new Map() },
  overrides: new Map(),
  cleanups: [],
  /** The newest completed run of each step in the deployment history (see previous-runs.js). */
  previousRuns: new Map(),
  /** The last serial-port list, so that a redrawn port select can show it again. */
  serialPorts: [],
  /** Counts page loads and teardowns: work begun under another value belongs to a page that is gone. */
  generation: 0,
};

/**
 * @returns {() => boolean} whether the page that was shown when this was called is still
 *   the one on screen; asynchronous work checks it before it writes into state or DOM
 */
export function pageGuard() {
  const generation = page.generation;
  return () => generation === page.generation;
}

/** Ends the current page for every pending answer, timer and stream. */
export function endPage() {
  page.generation += 1;
}

export const definition = () => page.solution?.deployment ?? {};

export const definitionSteps = () => definition().devices ?? [];

export const selectedPreset = () =>
  (definition().presets ?? []).find((preset) => preset.id === page.selectedPresetId) ?? null;

export const isSingleChoice = () => definition().selection_mode === 'single_choice';

/** @returns {object[]} the steps shown for the selected preset */
export const visibleSteps = (steps = definitionSteps()) => visibleStepsOf(steps, selectedPreset());

/** @returns {object|undefined} the step as it is in force (mode override, preset object, definition) */
export const findStep = (stepId) =>
  findStepIn(stepId, { overrides: page.overrides, preset: selectedPreset(), steps: definitionSteps() });

/** @returns {object} a fresh step state; a step deployed on an earlier visit keeps that run for later steps and tools */
export function createStepState(step, expanded) {
  const previousRun = page.previousRuns.get(step.id) ?? null;
  return {
    detected: false,
    connection: null,
    deploymentId: null,
    deploymentStatus: null,
    progress: 0,
    progressStep: '',
    progressMessage: '',
    logViewer: null,
    logsExpanded: false,
    reconnectingLogs: false,
    sectionExpanded: expanded,
    ...initialTargetState(step),
    userInputValues: {},
    previousRun,
  };
}

/** Creates states for visible steps that have none yet; existing states are kept. */
export function ensureStepStates() {
  visibleSteps().forEach((step, index) => {
    if (!page.stepStates.has(step.id)) page.stepStates.set(step.id, createStepState(step, index === 0));
  });
}

/** Starts the page afresh for a loaded solution. */
export function resetPage(solution) {
  page.solution = solution;
  page.stepStates = new Map();
  page.selectedStepId = null;
  page.groupSelections = {};
  page.selectedPresetId = null;
  page.detailedLogs = false;
  page.serialPorts = [];
  page.previousRuns = new Map();
  page.overrides = new Map();
}
