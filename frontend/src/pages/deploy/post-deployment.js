/** The completion block, shown once every required visible step is completed. */
import { escapeHtml } from '../../core/escape.js';
import { getLocalizedField, t } from '../../core/i18n.js';
import { mountAutostartPanel } from './autostart-panel.js';
import { allRequiredCompleted } from './rules/steps.js';
import { definition, page, selectedPreset, visibleSteps } from './state.js';
import { safeLinkUrl } from '../../core/links.js';
import { contentHtml } from './view/common.js';
import { deployIcons } from './view/icons.js';

function nextStepLinks(block) {
  return (block.next_steps ?? [])
    .map(
      (item) => `
      <a class="post-deployment-action-btn" href="${escapeHtml(safeLinkUrl(item.url))}" target="_blank" rel="noopener noreferrer">
        <span class="title">${escapeHtml(getLocalizedField(item, 'title'))}</span>
        <span class="desc">${escapeHtml(getLocalizedField(item, 'description'))}</span>
      </a>`,
    )
    .join('');
}

export function renderPostDeployment() {
  const container = document.getElementById('post-deployment-container');
  if (!container) return;
  const block = selectedPreset()?.completion ?? definition().post_deployment;
  if (!block || !allRequiredCompleted(visibleSteps(), page.stepStates)) {
    container.innerHTML = '';
    return;
  }
  const links = nextStepLinks(block);
  container.innerHTML = `
    <div class="post-deployment card">
      <h3 class="post-deployment-title">${deployIcons.party}<span>${escapeHtml(t('deploy.postDeployment.title'))}</span></h3>
      ${block.success_message ? `<div class="post-deployment-message markdown-content">${contentHtml(block.success_message)}</div>` : ''}
      ${block.autostart?.enabled ? '<div class="post-deployment-autostart" id="post-deployment-autostart"></div>' : ''}
      ${links ? `<h4>${escapeHtml(t('deploy.postDeployment.nextSteps'))}</h4><div class="post-deployment-actions">${links}</div>` : ''}
    </div>`;
  if (block.autostart?.enabled)
    mountAutostartPanel(document.getElementById('post-deployment-autostart'), block.autostart);
}
