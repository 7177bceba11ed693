/** A step's log: its entries, the compact/detailed filter, the count and the log panel. */
import { LogViewer } from '../../components/log-viewer.js';
import { t } from '../../core/i18n.js';
import { passesLogFilter } from './rules/logs.js';
import { page } from './state.js';

const byId = (id) => document.getElementById(id);
const viewer = new LogViewer();

export const countPassing = (state) => state.logs.filter((entry) => passesLogFilter(entry, page.detailedLogs)).length;

export function setLogsExpanded(stepId, expanded) {
  const state = page.stepStates.get(stepId);
  if (!state) return;
  state.logsExpanded = expanded;
  byId(`logs-panel-${stepId}`)?.classList.toggle('expanded', expanded);
  byId(`logs-chevron-${stepId}`)?.classList.toggle('expanded', expanded);
}

export const toggleLogs = (stepId) => setLogsExpanded(stepId, !page.stepStates.get(stepId)?.logsExpanded);

/** Appends a log entry to a step and its viewer. */
export function appendLog(stepId, level, message) {
  const state = page.stepStates.get(stepId);
  if (!state) return;
  const entry = { timestamp: new Date().toLocaleTimeString(), level: level || 'info', message: String(message ?? '') };
  state.logs.push(entry);
  if (passesLogFilter(entry, page.detailedLogs)) viewer.append(byId(`logs-viewer-${stepId}`), entry);
  const count = byId(`logs-count-${stepId}`);
  if (count) count.textContent = String(countPassing(state));
  if (!state.logsExpanded && state.deploymentStatus === 'running') setLogsExpanded(stepId, true);
}

/** Draws a step's viewer again from its entries. */
export function redrawViewer(stepId) {
  const state = page.stepStates.get(stepId);
  const element = byId(`logs-viewer-${stepId}`);
  if (!state || !element) return;
  const shown = state.logs.filter((entry) => passesLogFilter(entry, page.detailedLogs));
  viewer.show(element, shown, t('deploy.logs.empty'));
  const count = byId(`logs-count-${stepId}`);
  if (count) count.textContent = String(shown.length);
}

/** The one detailed-logs setting: every viewer, count and switch follows it. */
export function setDetailedLogs(detailed) {
  page.detailedLogs = Boolean(detailed);
  for (const stepId of page.stepStates.keys()) {
    redrawViewer(stepId);
    const box = byId(`detailed-logs-${stepId}`);
    if (box) box.checked = page.detailedLogs;
  }
}

/** Adds rows still waiting for a frame now (a run that ends shows its last lines with its end). */
export const flushLogRows = () => viewer.flush();

/** Drops rows still waiting for a frame (the page is going away). */
export const discardPendingLogRows = () => viewer.clear();
