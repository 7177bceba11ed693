/** The note under a step about its last completed run, from the deployment history. */
import { escapeHtml } from '../../../core/escape.js';
import { i18n, t } from '../../../core/i18n.js';
import { isWebAddress } from './common.js';

/** One produced value: web addresses as links that open in the system browser. */
function outputItem(name, value) {
  const text = String(value);
  const shown = isWebAddress(text)
    ? `<a href="${escapeHtml(text)}" target="_blank" rel="noopener noreferrer" data-external-url="${escapeHtml(text)}">${escapeHtml(text)}</a>`
    : escapeHtml(text);
  return `<li><span class="deploy-previous-run-name">${escapeHtml(name)}</span>: ${shown}</li>`;
}

/** @returns {string} the note ('' for a step without a previous run); hidden once the step runs again */
export function previousRunNote(stepId, state) {
  const run = state?.previousRun;
  if (!run) return '';
  const when = run.finishedAt ? new Date(run.finishedAt).toLocaleString(i18n.locale) : '';
  const outputs = Object.entries(run.outputs)
    .map(([name, value]) => outputItem(name, value))
    .join('');
  return `<div id="previous-run-${escapeHtml(stepId)}" class="deploy-previous-run"${state.deploymentStatus ? ' hidden' : ''}>
    <span>${escapeHtml(t('deploy.previousRun.deployed', { time: when }))}</span>
    ${outputs ? `<ul class="deploy-previous-run-outputs">${outputs}</ul>` : ''}
  </div>`;
}
