/** Which steps a preset shows, and where a step's definition comes from. */

const presetListsObjects = (preset) =>
  Array.isArray(preset?.devices) && preset.devices.length > 0 && typeof preset.devices[0] === 'object';

const showWhenAllows = (step, presetId) => {
  const wanted = step.show_when?.preset;
  if (wanted === undefined || wanted === null) return true;
  return Array.isArray(wanted) ? wanted.includes(presetId) : wanted === presetId;
};

/**
 * @param {object[]} steps the definition's steps
 * @param {object|null} preset the selected preset
 * @returns {object[]} the steps shown for the preset, in its order
 */
export function visibleSteps(steps, preset) {
  const all = Array.isArray(steps) ? steps : [];
  if (Array.isArray(preset?.devices) && preset.devices.length > 0) {
    if (presetListsObjects(preset)) return preset.devices;
    const byId = new Map(all.map((step) => [step.id, step]));
    return preset.devices.map((id) => byId.get(id)).filter(Boolean);
  }
  if (!preset) return all;
  return all.filter((step) => showWhenAllows(step, preset.id));
}

/**
 * @param {string} stepId
 * @param {{overrides?: Map, preset?: object|null, steps?: object[]}} source
 * @returns {object|undefined} the override, else the preset's own step object, else the definition's
 */
export function findStep(stepId, { overrides, preset, steps }) {
  if (overrides?.has(stepId)) return overrides.get(stepId);
  if (presetListsObjects(preset)) {
    const own = preset.devices.find((step) => step.id === stepId);
    if (own) return own;
  }
  return (steps ?? []).find((step) => step.id === stepId);
}

/** @returns {object|null} the route's preset, else the first with a section, else the first */
export function choosePreset(presets, wantedId) {
  if (!Array.isArray(presets) || presets.length === 0) return null;
  return presets.find((preset) => preset.id === wantedId) ?? presets.find((preset) => preset.section) ?? presets[0];
}

/** @returns {Object<string,string>} the initial device-group selections of a preset */
export function initialGroupSelections(preset) {
  const selections = {};
  for (const group of preset?.device_groups ?? []) {
    if (group.type === 'single' && group.default) selections[group.id] = group.default;
    else if (group.type === 'multiple' && group.default_selections?.length > 0)
      selections[group.id] = group.default_selections[0];
  }
  return selections;
}

/** @returns {boolean} a step the user confirms by hand */
export const isManualStep = (step) => !step?.ui_traits?.auto_deploy && !step?.ui_traits?.renderer;

/** @returns {boolean} whether every required visible step is completed */
export function allRequiredCompleted(steps, states) {
  return steps
    .filter((step) => step.required !== false)
    .every((step) => states.get(step.id)?.deploymentStatus === 'completed');
}

/** @returns {string} the status shown for a step state */
export function displayStatus(state) {
  const status = state?.deploymentStatus;
  if (status === 'completed' || status === 'failed' || status === 'running') return status;
  return state?.detected ? 'ready' : 'pending';
}
