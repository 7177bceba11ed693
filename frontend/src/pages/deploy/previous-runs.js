/**
 * What earlier visits deployed: the newest completed run of each step of a solution, as
 * the deployment history keeps it (its inputs and the values it produced). A new visit
 * shows them again, and later steps and tools (a dashboard's address) are filled from them.
 */
import { deploymentsApi } from '../../core/api/deployments.js';
import { i18n } from '../../core/i18n.js';

const isPlainObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

/**
 * @param {object[]} records the history, newest first
 * @param {string} solutionId
 * @returns {Map<string, {deploymentId: string, finishedAt: string|null, inputs: object, outputs: object}>}
 *   by step id, the newest completed run
 */
export function previousRunsOf(records, solutionId) {
  const runs = new Map();
  for (const record of Array.isArray(records) ? records : []) {
    if (record?.solution_id !== solutionId || record.status !== 'completed') continue;
    for (const step of Array.isArray(record.steps) ? record.steps : []) {
      if (!step?.id || step.status !== 'completed' || runs.has(step.id)) continue;
      runs.set(step.id, {
        deploymentId: record.id,
        finishedAt: record.finished_at ?? null,
        inputs: isPlainObject(step.inputs) ? step.inputs : {},
        outputs: isPlainObject(step.outputs) ? step.outputs : {},
      });
    }
  }
  return runs;
}

/** Loads the solution's previous runs; without a history the page simply starts empty. */
export async function loadPreviousRuns(solutionId) {
  try {
    return previousRunsOf(await deploymentsApi.list(i18n.locale), solutionId);
  } catch (error) {
    console.warn('[Deploy] The deployment history is not available:', error);
    return new Map();
  }
}
