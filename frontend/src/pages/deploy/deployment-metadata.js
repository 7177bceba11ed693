/**
 * Where the auto-start panel learns which device to configure: each completed backend
 * deployment writes its id, and for an SSH step its host, port, user name and password,
 * into the in-memory definition's `metadata`. The password stays in memory only.
 */
import { definition, page } from './state.js';

/** Records a completed step's deployment; manual and tool steps (no deployment id) change nothing. */
export function recordCompletedDeployment(stepId) {
  const state = page.stepStates.get(stepId);
  const target = definition();
  if (!state?.deploymentId || !page.solution?.deployment) return;
  const connection = state.connection ?? {};
  const metadata = { deployment_id: state.deploymentId };
  if (connection.host) {
    Object.assign(metadata, {
      host: connection.host,
      port: connection.port,
      username: connection.username,
      password: connection.password,
    });
  }
  target.metadata = metadata;
}

/**
 * @param {object} def the deployment definition
 * @returns {{host: string, port: (number|undefined), username: string, password: string, deploymentId: (string|null)}}
 */
export function deviceOfDefinition(def) {
  const metadata = def?.metadata ?? {};
  return {
    host: metadata.host || def?.host || '',
    port: metadata.port,
    username: metadata.username || def?.username || '',
    password: metadata.password || '',
    deploymentId: def?.deployment_id || metadata.deployment_id || null,
  };
}
