/** A step's log: its viewer (history, compact/detailed filter, search), the count and the log panel. */
import { LogViewer } from '../../components/log-viewer.js';
import { localTime } from '../../core/dates.js';
import { t } from '../../core/i18n.js';
import { passesLogFilter } from './rules/logs.js';
import { page } from './state.js';
import { byId } from '../../core/dom.js';

/** @returns {LogViewer|null} the step's viewer, created with its state and kept across redraws */
function viewerOf(stepId) {
  const state = page.stepStates.get(stepId);
  if (!state) return null;
  if (!state.logViewer) {
    state.logViewer = new LogViewer({
      compact: (entry) => passesLogFilter(entry, false),
      emptyText: t('deploy.logs.empty'),
      fileName: `${stepId}.log`,
      onCount: (count) => {
        const element = byId(`logs-count-${stepId}`);
        if (element) element.textContent = String(count);
      },
    });
    state.logViewer.setDetailed(page.detailedLogs);
  }
  return state.logViewer;
}

/**
 * Puts the step's viewer into its log panel when the panel was drawn anew, and shows its
 * count. The history outlives the markup: a redrawn card shows the same log.
 */
export function attachLogViewer(stepId) {
  const viewer = viewerOf(stepId);
  const element = byId(`logs-viewer-${stepId}`);
  if (!viewer || !element) return;
  if (viewer.element !== element) viewer.mount(element);
  const count = byId(`logs-count-${stepId}`);
  if (count) count.textContent = String(viewer.count);
}

export function setLogsExpanded(stepId, expanded) {
  const state = page.stepStates.get(stepId);
  if (!state) return;
  state.logsExpanded = expanded;
  byId(`logs-panel-${stepId}`)?.classList.toggle('expanded', expanded);
  byId(`logs-chevron-${stepId}`)?.classList.toggle('expanded', expanded);
  // A hidden list has no size: an opened one draws the rows its real height shows.
  if (expanded) state.logViewer?.requestDraw();
}

/** The time of day each line carries; formatting it is costly, so it is formatted once a second. */
const clock = { second: -1, label: '' };
function timeOfDay() {
  const now = Date.now();
  const second = Math.floor(now / 1000);
  if (second !== clock.second) {
    clock.second = second;
    clock.label = localTime(now);
  }
  return clock.label;
}

export const toggleLogs = (stepId) => setLogsExpanded(stepId, !page.stepStates.get(stepId)?.logsExpanded);

/** Appends a log entry to a step; the viewer shows it with the next frame. */
export function appendLog(stepId, level, message) {
  const state = page.stepStates.get(stepId);
  if (!state) return;
  const viewer = viewerOf(stepId);
  if (viewer.element === null) attachLogViewer(stepId);
  viewer.append({ timestamp: timeOfDay(), level: level || 'info', message: String(message ?? '') });
  if (!state.logsExpanded && state.deploymentStatus === 'running') setLogsExpanded(stepId, true);
}

/** Empties a step's log (a new run starts). */
export function clearLog(stepId) {
  viewerOf(stepId)?.clear();
  attachLogViewer(stepId);
}

/** The one detailed-logs setting: every viewer and switch follows it. */
export function setDetailedLogs(detailed) {
  page.detailedLogs = Boolean(detailed);
  for (const [stepId, state] of page.stepStates) {
    state.logViewer?.setDetailed(page.detailedLogs);
    const box = byId(`detailed-logs-${stepId}`);
    if (box) box.checked = page.detailedLogs;
  }
}

/** Draws lines still waiting for a frame now (a run that ends shows its last lines with its end). */
export function flushLogRows() {
  for (const state of page.stepStates.values()) if (state.logViewer?.drawScheduled) state.logViewer.draw();
}

/** Stops every viewer drawing (the page is going away). */
export function discardPendingLogRows() {
  for (const state of page.stepStates.values()) state.logViewer?.destroy();
}
