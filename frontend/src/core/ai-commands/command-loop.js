/**
 * The AI command bridge's loop: every 2 s, and at once when the page becomes visible, it
 * takes the commands queued for this page's session and carries them out in order. While
 * the page is hidden it asks nothing. Cycles are not serialised: a long command (a
 * deployment with its waits) does not hold back the next poll.
 */
import {
  executeClickButton,
  executeDetectDevices,
  executeFillForm,
  executeSelectPreset,
  executeStartDeploy,
} from './executors.js';

export const POLL_INTERVAL_MS = 2000;

/**
 * @typedef {object} LoopDeps
 * @property {() => Promise<Array<{command: string, args?: object}>>} pollCommands
 * @property {(route: string, params: object) => unknown} navigate
 * @property {() => Promise<void>} detectDevices
 * @property {Document} [doc]
 */

/** Carries out one command; unknown ones are ignored. */
async function execute({ command, args }, deps) {
  const a = args && typeof args === 'object' ? args : {};
  switch (command) {
    case 'navigate':
      deps.navigate(a.route, a.params ?? {});
      return;
    case 'open_solution':
      deps.navigate('solution', { id: a.solution_id });
      return;
    case 'fill_form':
      if (a.form_id && a.values) await executeFillForm(a.form_id, a.values, a.animate_delay ?? 0.1);
      return;
    case 'click_button':
      if (a.button_id) await executeClickButton(a.button_id, a.highlight_duration ?? 0.5);
      return;
    case 'select_preset':
      if (a.preset_id) await executeSelectPreset(a.preset_id);
      return;
    case 'detect_devices_ui':
      await executeDetectDevices(deps.detectDevices);
      return;
    case 'start_deploy_ui':
      if (a.solution_id) {
        await executeStartDeploy(
          { solutionId: a.solution_id, presetId: a.preset_id, connections: a.connections },
          deps.navigate,
        );
      }
      return;
    default:
  }
}

/** One poll-and-execute cycle. @param {LoopDeps} deps */
export async function pollAndExecuteCommands(deps) {
  const doc = deps.doc ?? document;
  if (doc.visibilityState !== 'visible') return;
  const commands = await deps.pollCommands();
  for (const command of commands) {
    try {
      await execute(command, deps);
    } catch (err) {
      console.error(`[AI Command] Failed to execute '${command?.command}':`, err);
    }
  }
}

/**
 * Starts the loop for the life of the page.
 * @param {LoopDeps & {onCycle?: () => void}} deps onCycle runs with every visible cycle
 * @returns {() => void} stops it (tests)
 */
export function startCommandLoop(deps) {
  const doc = deps.doc ?? document;
  const cycle = () => {
    pollAndExecuteCommands(deps).catch(() => {});
    if (doc.visibilityState === 'visible') deps.onCycle?.();
  };
  const timer = setInterval(cycle, POLL_INTERVAL_MS);
  const onVisibility = () => {
    if (doc.visibilityState === 'visible') cycle();
  };
  doc.addEventListener('visibilitychange', onVisibility);
  return () => {
    clearInterval(timer);
    doc.removeEventListener('visibilitychange', onVisibility);
  };
}
