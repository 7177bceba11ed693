/**
 * Typed inputs: `number` (any number) and `port` (a whole number, 1–65535 unless the
 * input narrows it), both with optional `min` and `max`. A value is checked as typed;
 * an empty value is wrong only when the input is required.
 */

const PORT_RANGE = { min: 1, max: 65535 };
const NUMBER = /^[+-]?(\d+(\.\d*)?|\.\d+)([eE][+-]?\d+)?$/;

/** @returns {boolean} whether the input declares a type this module checks */
export const isTypedInput = (input) => input?.type === 'port' || input?.type === 'number';

const limit = (value, fallback) =>
  Number.isFinite(Number(value)) && value !== null && value !== '' ? Number(value) : fallback;

/**
 * @param {object} input the `UserInput`
 * @param {string} raw the field's value
 * @returns {{key: string, params: object}|null} the message key and its values, or null when fine
 */
export function typedInputProblem(input, raw) {
  const text = String(raw ?? '').trim();
  if (text === '') return input.required ? { key: 'deploy.inputChecks.required', params: {} } : null;
  if (!isTypedInput(input)) return null;
  const port = input.type === 'port';
  if (!NUMBER.test(text))
    return { key: port ? 'deploy.inputChecks.wholeNumber' : 'deploy.inputChecks.number', params: {} };
  const value = Number(text);
  if (port && !Number.isInteger(value)) return { key: 'deploy.inputChecks.wholeNumber', params: {} };
  const min = limit(input.min, port ? PORT_RANGE.min : -Infinity);
  const max = limit(input.max, port ? PORT_RANGE.max : Infinity);
  if (value < min || value > max) {
    if (Number.isFinite(min) && Number.isFinite(max)) return { key: 'deploy.inputChecks.range', params: { min, max } };
    if (Number.isFinite(min)) return { key: 'deploy.inputChecks.atLeast', params: { min } };
    return { key: 'deploy.inputChecks.atMost', params: { max } };
  }
  return null;
}
