/** The start request of one step, read from the page's fields. */
import { cssEscape } from './dom.js';
import { isRemoteId, resolveTarget } from './rules/targets.js';

const field = (id) => document.getElementById(id);

/** @returns {string|undefined} a field's value as sent: checkboxes as "true"/"false" */
function fieldValue(element) {
  if (!element) return undefined;
  if (element.type === 'checkbox') return element.checked ? 'true' : 'false';
  return element.value;
}

export function readSshForm(stepId, { trimHost = true } = {}) {
  const host = field(`ssh-host-${stepId}`)?.value ?? '';
  const port = parseInt(field(`ssh-port-${stepId}`)?.value ?? '', 10);
  return {
    host: trimHost ? host.trim() : host,
    port: Number.isFinite(port) ? port : 22,
    username: field(`ssh-user-${stepId}`)?.value ?? '',
    password: field(`ssh-pass-${stepId}`)?.value ?? '',
  };
}

/** @returns {string[]} the checked model ids of a step, required ones included */
export const selectedModels = (stepId) =>
  [...document.querySelectorAll(`#model-select-${cssEscape(stepId)} input[type="checkbox"]`)]
    .filter((box) => box.checked)
    .map((box) => box.value);

/**
 * @returns {{connection: object, userInputs: object|null, targetId: string|null, target: object|null}}
 *   the connection of the step and, for scripts, its inputs
 */
export function buildConnection(step, state) {
  const resolved =
    step.targets && Object.keys(step.targets).length > 0 ? resolveTarget(step, state.selectedTarget) : null;
  const traits = step.ui_traits ?? {};
  let connection;
  if (traits.connection === 'serial') {
    connection = { port: field(`serial-port-${step.id}`)?.value || state.port };
    if (traits.show_model_selection) connection.selected_models = selectedModels(step.id);
  } else if (traits.connection === 'ssh' || (traits.has_targets && resolved && isRemoteId(resolved.id))) {
    connection = readSshForm(step.id);
    if (resolved) {
      connection.target = resolved.id;
      connection.target_type = resolved.target?.target_type || (isRemoteId(resolved.id) ? 'remote' : 'local');
    }
  } else {
    connection = { target: resolved?.id, target_type: resolved?.target?.target_type ?? 'local' };
    if (connection.target === undefined) delete connection.target;
  }
  const inputs = resolved?.target?.user_inputs ?? step.user_inputs ?? [];
  let userInputs = null;
  if (step.type === 'script') {
    userInputs = {};
    // A chosen target's inputs stand in for the step's own.
    for (const input of inputs) {
      const value = fieldValue(field(`input-${step.id}-${input.id}`));
      if (value !== undefined) userInputs[input.id] = value;
    }
  } else {
    for (const input of inputs) {
      if (connection[input.id] !== undefined) continue;
      const value = fieldValue(field(`input-${step.id}-${input.id}`));
      if (value !== undefined) connection[input.id] = value;
    }
  }
  return { connection, userInputs, resolved };
}

/** @returns {'host'|'password'|null} the SSH field that must be filled first */
export function missingSshField(step, connection) {
  if (!('host' in connection && 'password' in connection)) return null;
  if (!connection.host) return 'host';
  const optionalPassword = (step.user_inputs ?? []).some(
    (input) => input.id === 'password' && input.required === false,
  );
  if (!connection.password && !optionalPassword) return 'password';
  return null;
}
