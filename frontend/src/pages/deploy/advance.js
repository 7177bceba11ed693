/** After a completion: the next step opens with its untouched fields filled from earlier values. */
import { getLocalizedField } from '../../core/i18n.js';
import { fillTemplate, priorStepInputs } from './rules/templates.js';
import { openSection } from './step-status.js';
import { definitionSteps, findStep, isSingleChoice, page } from './state.js';

/** Every input a step can show: its own, its targets', its preview's and its modes'. */
function allInputsOf(step) {
  return [
    ...(step.user_inputs ?? []),
    ...Object.values(step.targets ?? {}).flatMap((target) => target.user_inputs ?? []),
    ...(step.preview?.user_inputs ?? []),
    ...Object.values(step.modes ?? {}).flatMap((mode) => mode.user_inputs ?? []),
  ];
}

/** Opens the step after a completed one and fills its untouched fields from earlier values. */
export function advance(stepId) {
  if (isSingleChoice()) return;
  const steps = definitionSteps();
  const index = steps.findIndex((step) => step.id === stepId);
  const next = steps[index + 1];
  const state = next && page.stepStates.get(next.id);
  if (!state || state.sectionExpanded) return;
  openSection(next.id);
  const merged = priorStepInputs(steps, index + 1, page.stepStates);
  if (Object.keys(merged).length === 0) return;
  for (const input of allInputsOf(findStep(next.id) ?? next)) {
    const saved = state.userInputValues?.[input.id];
    const element = document.getElementById(`input-${next.id}-${input.id}`);
    if ((saved !== undefined && saved !== '') || !element || element.type === 'checkbox') continue;
    const carried = merged[input.id];
    let value = carried !== undefined && carried !== '' && typeof carried !== 'object' ? String(carried) : '';
    if (!value) {
      const template = input.default_template ?? getLocalizedField(input, 'default');
      const filled =
        typeof template === 'string' && template.includes('{{') ? fillTemplate(template, merged) : template;
      value = filled !== template ? filled : '';
    }
    const untouched = String(getLocalizedField(input, 'default') ?? '');
    if (value && element.value === untouched) element.value = value;
  }
}
