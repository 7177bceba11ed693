/** The deploy page's frame: header, presets, device groups, sections or choices. */
import { escapeHtml } from '../../../core/escape.js';
import { getLocalizedField, t } from '../../../core/i18n.js';
import { definition, isSingleChoice, page, selectedPreset, visibleSteps } from '../state.js';
import { safeLinkUrl } from '../../../core/links.js';
import { contentHtml, stepTitle } from './common.js';
import { deployIcons, stepTypeIcon } from './icons.js';
import { stepSection } from './layouts.js';
import { attr } from '../../../core/dom.js';

export const backButton = () =>
  `<button type="button" id="deploy-back-btn" class="btn btn-secondary deploy-back-btn">${deployIcons.back}<span>${escapeHtml(t('deploy.back'))}</span></button>`;

export const loadingMarkup = () =>
  `${backButton()}<div class="deploy-loading"><div class="deploy-spinner large"></div></div>`;

function presetSelector() {
  const presets = definition().presets ?? [];
  if (presets.length < 2) return '';
  const buttons = presets
    .map((preset) => {
      const badge = getLocalizedField(preset, 'badge');
      return `<button type="button" class="deploy-preset-btn${preset.id === page.selectedPresetId ? ' selected' : ''}" data-preset-id="${attr(preset.id)}">
        <span class="deploy-preset-name">${escapeHtml(getLocalizedField(preset, 'name') || preset.id)}</span>
        ${badge ? `<span class="deploy-preset-badge">${escapeHtml(badge)}</span>` : ''}
      </button>`;
    })
    .join('');
  return `<div class="deploy-preset-selector">${buttons}</div>`;
}

function presetSection() {
  const section = selectedPreset()?.section;
  if (!section?.description) return '';
  return `<div id="deploy-preset-section" class="deploy-preset-section card">
    ${section.title ? `<h3>${escapeHtml(section.title)}</h3>` : ''}
    <div id="deploy-preset-section-content" class="markdown-content">${contentHtml(section.description)}</div>
  </div>`;
}

function groupOptionLabel(option) {
  return getLocalizedField(option.device_info ?? {}, 'name') || option.label || option.device_ref;
}

/** The device-group blocks of the selected preset. */
export function deviceGroupsMarkup() {
  return (selectedPreset()?.device_groups ?? [])
    .filter((group) => group.section?.description)
    .map((group) => {
      const options = group.options ?? [];
      const chosen = page.groupSelections[group.id] ?? group.default;
      const selector =
        options.length > 1
          ? `<select class="device-group-selector" data-group-id="${attr(group.id)}" aria-label="${attr(group.section.title || getLocalizedField(group, 'name') || group.id)}">${options
              .map(
                (option) =>
                  `<option value="${attr(option.device_ref)}"${option.device_ref === chosen ? ' selected' : ''}>${escapeHtml(groupOptionLabel(option))}</option>`,
              )
              .join('')}</select>`
          : '';
      return `<div class="deploy-device-group-section card" data-group-id="${attr(group.id)}">
        <h4>${escapeHtml(group.section.title || getLocalizedField(group, 'name') || group.id)}</h4>
        ${selector}
        <div id="device-group-content-${attr(group.id)}" class="markdown-content">${contentHtml(group.section.description)}</div>
      </div>`;
    })
    .join('');
}

export const sectionsMarkup = () =>
  visibleSteps()
    .map((step, index) => stepSection(step, index + 1))
    .join('');

/** One option of the single-choice list. */
export function choiceOption(step) {
  const state = page.stepStates.get(step.id);
  const completed = state?.deploymentStatus === 'completed';
  const selected = page.selectedStepId === step.id;
  const title = stepTitle(step);
  const name = getLocalizedField(step, 'name');
  return `<label class="deploy-choice-option${selected ? ' selected' : ''}${completed ? ' completed' : ''}" data-device-id="${attr(step.id)}">
    <input type="radio" name="deploy-choice" value="${attr(step.id)}"${selected ? ' checked' : ''}${completed ? ' disabled' : ''}>
    <span class="deploy-choice-radio">${completed ? deployIcons.check : ''}</span>
    <span class="deploy-choice-icon">${stepTypeIcon(step.type)}</span>
    <span class="deploy-choice-text"><span class="deploy-choice-title">${escapeHtml(title)}</span><span class="deploy-choice-name">${escapeHtml(name)}</span></span>
    ${completed ? `<span class="deploy-choice-done">${escapeHtml(t('deploy.status.completed'))}</span>` : ''}
  </label>`;
}

function singleChoiceMarkup() {
  const options = (definition().devices ?? []).map(choiceOption).join('');
  return `<div class="deploy-single-choice card">
      <h3>${escapeHtml(t('deploy.selectMode'))}</h3>
      <p class="text-sm text-text-secondary">${escapeHtml(t('deploy.selectModeDesc'))}</p>
      <div class="deploy-choice-options">${options}</div>
    </div>
    <div id="selected-device-section"></div>`;
}

/** The banner of a preset still under development; an empty holder otherwise, so a preset switch can fill it. */
export function disabledPresetBanner() {
  const disabled = Boolean(selectedPreset()?.disabled);
  return `<div id="deploy-preset-disabled" class="deploy-warning deploy-preset-disabled"${disabled ? '' : ' hidden'}>${
    disabled ? `${deployIcons.warning}<span>${escapeHtml(t('deploy.warnings.presetDisabled'))}</span>` : ''
  }</div>`;
}

export function pageMarkup() {
  const solution = page.solution;
  const deployment = definition();
  const summary =
    deployment.guide && (deployment.presets ?? []).length < 2 && getLocalizedField(solution, 'summary')
      ? `<p class="deploy-summary">${escapeHtml(getLocalizedField(solution, 'summary'))}</p>`
      : '';
  const body = isSingleChoice()
    ? singleChoiceMarkup()
    : `${presetSelector()}${presetSection()}
       <div id="deploy-device-groups-container">${deviceGroupsMarkup()}</div>
       <div id="deploy-sections-container">${sectionsMarkup()}</div>`;
  const wikiUrl = solution.wiki_url ? safeLinkUrl(solution.wiki_url) : '#';
  const wiki =
    wikiUrl !== '#'
      ? `<a class="btn btn-secondary deploy-wiki-btn" href="${attr(wikiUrl)}" target="_blank" rel="noopener noreferrer" data-external-url="${attr(wikiUrl)}">${deployIcons.book}<span>${escapeHtml(t('deploy.viewWiki'))}</span></a>`
      : '';
  return `
    ${backButton()}
    <div class="deploy-header">
      <div class="flex items-center justify-between">
        <h1 class="deploy-title">${escapeHtml(t('deploy.title'))}: ${escapeHtml(getLocalizedField(solution, 'name') || solution.id)}</h1>
        <button type="button" id="btn-export-manual" class="btn btn-secondary" title="${attr(t('solutions.exportManualHint'))}">${deployIcons.download}<span>${escapeHtml(t('solutions.exportManual'))}</span></button>
      </div>
      ${summary}
    </div>
    ${disabledPresetBanner()}
    ${body}
    <div id="post-deployment-container"></div>
    ${wiki}`;
}
