/** Start-up of the AI command bridge: the command loop and the assistants' confirmations. */
import { aiBridge } from '../api/ai-bridge.js';
import { mcpApi } from '../api/mcp.js';
import { router } from '../router.js';
import { detectDevices } from '../../pages/deploy/device-ops.js';
import { startCommandLoop } from './command-loop.js';
import { syncConfirmations } from './confirmation-dialog.js';

let started = false;

/** Starts the loop once for the life of the page. */
export function startAiCommandLoop() {
  if (started) return;
  started = true;
  startCommandLoop({
    pollCommands: aiBridge.pollCommands,
    // Not waited for: the commands that follow wait on their own terms.
    navigate: (route, params) => {
      router.navigate(route, params).catch((err) => console.error('[AI Command] Navigation failed:', err));
    },
    detectDevices,
    onCycle: () => syncConfirmations(mcpApi),
  });
}
