/**
 * What the device test tools share: their frame (description, the step's input form, the
 * tool, the manual action area), the values their templates are filled with, dot paths
 * into JSON answers, literal template replacement, and results shown in place.
 */
import { escapeHtml } from '../../../core/escape.js';
import { attr } from '../../../core/dom.js';
import { page } from '../state.js';
import { actionArea, instructions } from '../view/common.js';
import { priorValuesFor, stepInputForm } from '../view/layouts.js';

/**
 * @param {object} step
 * @param {string} descriptionHtml sanitised description
 * @param {string} toolHtml the tool's own container
 * @param {{embedded?: boolean}} [options] embedded: shown as a mode, without the action area
 */
export function toolFrame(step, descriptionHtml, toolHtml, { embedded = false } = {}) {
  return `${instructions(descriptionHtml)}${stepInputForm(step)}${toolHtml}${embedded ? '' : actionArea(step, { manual: true })}`;
}

/** Earlier steps' inputs overlaid by this step's stored values. */
export function storedInputValues(stepId) {
  return { ...priorValuesFor(stepId), ...(page.stepStates.get(stepId)?.userInputValues ?? {}) };
}

/** The stored values overlaid by what the step's own input fields hold now. */
export function liveInputValues(step) {
  const values = storedInputValues(step.id);
  for (const input of step.user_inputs ?? []) {
    const field = document.getElementById(`input-${step.id}-${input.id}`);
    if (!field) continue;
    values[input.id] = field.type === 'checkbox' ? String(field.checked) : field.value;
  }
  return values;
}

/** Follows `path` ("choices.0.message.content") key by key; undefined when a link is missing. */
export function atPath(value, path) {
  if (!path) return value;
  let node = value;
  for (const key of String(path).split('.')) {
    if (node === null || typeof node !== 'object' || !(key in node)) return undefined;
    node = node[key];
  }
  return node;
}

/** The text as the content of a JSON string: escaped, without the surrounding quotes. */
export const jsonStringContent = (text) => JSON.stringify(String(text)).slice(1, -1);

/** `template` with the first `{{name}}` replaced by `value`, literally (no `$&` patterns). */
export function replaceFirst(template, name, value) {
  const token = `{{${name}}}`;
  const at = template.indexOf(token);
  return at < 0 ? template : template.slice(0, at) + value + template.slice(at + token.length);
}

/** Parses JSON; undefined when the text is not JSON. */
export function parseJson(text) {
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

/** A result line in the tool's result area (plain text). */
export function resultLine(text, kind) {
  return `<div class="tool-result tool-result-${attr(kind)}">${escapeHtml(text)}</div>`;
}

/**
 * The answer text of a chat-like tool: the value at `responsePath` of a JSON body, else
 * the whole body; `null` when there is nothing to show.
 */
export function answerText(body, responsePath) {
  const parsed = parseJson(body);
  if (parsed === undefined) return body;
  const value = responsePath ? atPath(parsed, responsePath) : undefined;
  if (value === undefined || value === null || value === '') return body;
  return typeof value === 'string' ? value : JSON.stringify(value, null, 2);
}
