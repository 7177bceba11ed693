/** Checks a step's typed and required inputs in the page before it is deployed. */
import { getLocalizedField, t } from '../../core/i18n.js';
import { typedInputProblem } from './rules/input-types.js';
import { resolveTarget } from './rules/targets.js';
import { byId } from '../../core/dom.js';

/** A field hidden by its `show_when` condition is not sent, so it is not checked. */
const hiddenByCondition = (element) => element.closest('[data-show-when-field]')?.hidden === true;

/**
 * @returns {{inputId: string, fieldId: string, message: string}[]} the step's shown
 *   fields whose value is wrong for their input, in the order of the inputs
 */
export function invalidInputs(step, state) {
  const hasTargets = Object.keys(step.targets ?? {}).length > 0;
  const resolved = hasTargets ? resolveTarget(step, state?.selectedTarget) : null;
  const inputs = resolved?.target?.user_inputs ?? step.user_inputs ?? [];
  const problems = [];
  for (const input of inputs) {
    const fieldId = `input-${step.id}-${input.id}`;
    const element = byId(fieldId);
    if (!element || element.type === 'checkbox' || element.tagName === 'SELECT' || hiddenByCondition(element)) continue;
    const problem = typedInputProblem(input, element.value);
    if (!problem) continue;
    const name = getLocalizedField(input, 'name') || input.id;
    problems.push({ inputId: input.id, fieldId, message: t(problem.key, { name, ...problem.params }) });
  }
  return problems;
}

/** Marks the wrong fields (`aria-invalid` and the message under the field) and clears the others. */
export function markInvalidInputs(stepId, problems) {
  const wrong = new Map(problems.map((problem) => [problem.fieldId, problem.message]));
  const prefix = `input-${stepId}-`;
  for (const element of document.querySelectorAll('[data-input-id]')) {
    if (element.id.startsWith(prefix)) showProblem(element, wrong.get(element.id) ?? '');
  }
}

/** Shows or clears one field's problem. */
function showProblem(element, message) {
  const noteId = `${element.id}-error`;
  let note = byId(noteId);
  if (!message) {
    element.removeAttribute('aria-invalid');
    note?.remove();
    return;
  }
  element.setAttribute('aria-invalid', 'true');
  if (!note) {
    note = document.createElement('div');
    note.id = noteId;
    note.className = 'deploy-input-error';
    note.setAttribute('role', 'alert');
    element.insertAdjacentElement('afterend', note);
  }
  element.setAttribute('aria-describedby', noteId);
  note.textContent = message;
}
