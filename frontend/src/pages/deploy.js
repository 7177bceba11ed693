/** The deploy page; the router and the AI command bridge import it from here. */
export { renderDeployPage, teardownDeployPage } from './deploy/page.js';
export {
  detectDevices,
  refreshAudioInputs,
  refreshSerialInputs,
  refreshSerialPorts,
  testSSHConnection,
} from './deploy/device-ops.js';
export { advance } from './deploy/advance.js';
export { appendLog } from './deploy/step-logs.js';
export { markDeviceComplete, refreshStatus } from './deploy/step-status.js';
export { startDeployment } from './deploy/start-request.js';
export { findStep, page as deployPageState, visibleSteps } from './deploy/state.js';
export { stepRenderers, StepRendererRegistry } from './deploy/registry.js';
export { deployGuideEditor } from './deploy/editor-hook.js';
// Building blocks the device tools draw their step bodies with.
export { actionArea, instructions } from './deploy/view/common.js';
export { inputForm, serialPortSelect } from './deploy/view/forms.js';
export { dockerFixUp } from './deploy/log-stream.js';
