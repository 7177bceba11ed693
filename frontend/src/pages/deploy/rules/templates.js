/** Input values carried from earlier steps, and `{{…}}` templates filled from them. */

const PLACEHOLDER = /\{\{\s*([\w.-]+)\s*\}\}/g;

const hasEntries = (value) => value && typeof value === 'object' && Object.keys(value).length > 0;

const nonEmpty = (value) => value !== undefined && value !== null && value !== '';

/**
 * @param {string} template
 * @param {object} values merged values, with each step's values also under its id
 * @returns {string} the template with every known placeholder replaced
 */
export function fillTemplate(template, values) {
  if (typeof template !== 'string') return template;
  return template.replace(PLACEHOLDER, (whole, name) => {
    if (nonEmpty(values?.[name]) && typeof values[name] !== 'object') return String(values[name]);
    const dot = name.indexOf('.');
    if (dot > 0) {
      const value = values?.[name.slice(0, dot)]?.[name.slice(dot + 1)];
      if (nonEmpty(value) && typeof value !== 'object') return String(value);
    }
    return whole;
  });
}

/** @returns {object|null} what a step's earlier completed run (a previous visit) ran with and produced */
const previousRunValues = (run) => (run ? { ...run.inputs, ...run.outputs } : null);

/**
 * @param {object[]} steps steps in order
 * @param {number} index values of the steps before this index are merged
 * @param {Map<string, object>} states step states by id
 * @returns {object} later steps overwrite earlier ones; each step's values also under its id.
 *   A step not run in this visit stands in with its last completed run from the history.
 */
export function priorStepInputs(steps, index, states) {
  const merged = {};
  for (const step of steps.slice(0, Math.max(0, index))) {
    const state = states.get(step.id);
    const values = hasEntries(state?.userInputValues)
      ? state.userInputValues
      : hasEntries(state?.connection)
        ? state.connection
        : previousRunValues(state?.previousRun);
    if (!values) continue;
    Object.assign(merged, values);
    merged[step.id] = { ...values };
  }
  return merged;
}

/**
 * The value an input field starts with.
 * @param {object} input the UserInput
 * @param {object} saved the step's own saved values
 * @param {object} prior merged earlier values
 * @param {string|undefined} localizedDefault
 */
export function initialInputValue(input, saved, prior, localizedDefault) {
  if (nonEmpty(saved?.[input.id])) return String(saved[input.id]);
  if (nonEmpty(prior?.[input.id]) && typeof prior[input.id] !== 'object') return String(prior[input.id]);
  if (input.default_template) {
    const filled = fillTemplate(input.default_template, prior);
    if (filled !== input.default_template) return filled;
  }
  if (nonEmpty(localizedDefault)) {
    const text = String(localizedDefault);
    if (text.includes('{{')) {
      const filled = fillTemplate(text, prior);
      if (filled !== text) return filled;
    }
    return text;
  }
  return '';
}

/**
 * Rewrites a host-template field after the host changed, unless the user edited it.
 * @returns {string|null} the new value, or null to leave the field alone
 */
export function rewriteHostTemplate(currentValue, template, host) {
  if (typeof template !== 'string' || !template.includes('{{host}}')) return null;
  const at = template.indexOf('{{host}}');
  const before = template.slice(0, at);
  const after = template.slice(at + '{{host}}'.length);
  const value = currentValue ?? '';
  const keepsShape =
    value === '' ||
    value === template ||
    (value.startsWith(before) && value.endsWith(after) && value.length >= before.length + after.length);
  return keepsShape ? template.split('{{host}}').join(host) : null;
}
