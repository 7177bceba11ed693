/** The note under a step about its last completed run, from the deployment history. */
import { producedValuesList } from '../../../components/produced-values.js';
import { localDateTime } from '../../../core/dates.js';
import { escapeHtml } from '../../../core/escape.js';
import { t } from '../../../core/i18n.js';

/** @returns {string} the note ('' for a step without a previous run); hidden once the step runs again */
export function previousRunNote(stepId, state) {
  const run = state?.previousRun;
  if (!run) return '';
  const when = localDateTime(run.finishedAt);
  return `<div id="previous-run-${escapeHtml(stepId)}" class="deploy-previous-run"${state.deploymentStatus ? ' hidden' : ''}>
    <span>${escapeHtml(t('deploy.previousRun.deployed', { time: when }))}</span>
    ${producedValuesList(run.outputs)}
  </div>`;
}
