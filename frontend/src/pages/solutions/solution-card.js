/** Markup of one card of the solutions list. */
import { resolveAssetUrl } from '../../core/api/assets.js';
import { escapeHtml } from '../../core/escape.js';
import { getLocalizedField, t } from '../../core/i18n.js';
import { catalogueIcons } from './icons.js';
import { solutionType } from './list-filter.js';
import { fallbackAttribute, imagePlaceholder } from './placeholders.js';

const GIF = /\.gif(\?.*)?$/i;

/** @returns {boolean} whether an image URL names a GIF (an optional query may follow) */
export const isGifUrl = (url) => GIF.test(url ?? '');

/** @returns {string} the label of a category; a missing one counts as "general" */
export const categoryLabel = (category) => t(`management.categories.${category || 'general'}`);

/** The difficulty, time, deployment count and type indicator under a card's text. */
function metaLine(solution, type) {
  const entries = [];
  if (solution.difficulty) {
    entries.push(
      `<span class="solution-card-difficulty difficulty-${escapeHtml(solution.difficulty)}">${escapeHtml(t(`solutions.difficulty.${solution.difficulty}`))}</span>`,
    );
  }
  if (solution.estimated_time) {
    entries.push(
      `<span class="solution-card-meta-item">${escapeHtml(t('solutions.estimatedTime'))}: ${escapeHtml(solution.estimated_time)}</span>`,
    );
  }
  if (solution.deployed_count !== undefined && solution.deployed_count !== null) {
    entries.push(
      `<span class="solution-card-meta-item solution-card-deployed">${escapeHtml(t('solutions.deployedCount'))}: ${escapeHtml(solution.deployed_count)}</span>`,
    );
  }
  const icon = type === 'technical' ? catalogueIcons.code : catalogueIcons.grid;
  entries.push(
    `<span class="solution-card-type-indicator">${icon}<span>${escapeHtml(t(`solutions.type.${type}`))}</span></span>`,
  );
  return `<div class="solution-card-meta">${entries.join('')}</div>`;
}

/** @param {object} solution a SolutionSummary */
export function solutionCard(solution) {
  const type = solutionType(solution);
  const image = solution.cover_image ? resolveAssetUrl(solution.id, solution.cover_image) : imagePlaceholder();
  const imageClass = isGifUrl(image) ? 'solution-card-image solution-card-image-gif' : 'solution-card-image';
  const technicalTag =
    type === 'technical'
      ? `<span class="solution-card-tag solution-card-tag-technical">${escapeHtml(t('solutions.type.technical'))}</span>`
      : '';
  return `
    <article class="solution-card card-type-${escapeHtml(type)}" data-solution-id="${escapeHtml(solution.id)}" tabindex="0" role="link" aria-labelledby="card-title-${escapeHtml(solution.id)}">
      <div class="solution-card-image-wrapper">
        <img class="${imageClass}" src="${escapeHtml(image)}" alt="" loading="lazy" decoding="async" ${fallbackAttribute('image')}>
        <div class="solution-card-tags">${technicalTag}<span class="solution-card-tag solution-card-tag-category">${escapeHtml(categoryLabel(solution.category))}</span></div>
      </div>
      <div class="solution-card-body">
        <h3 class="solution-card-title" id="card-title-${escapeHtml(solution.id)}">${escapeHtml(getLocalizedField(solution, 'name'))}</h3>
        <p class="solution-card-description">${escapeHtml(getLocalizedField(solution, 'summary'))}</p>
        ${metaLine(solution, type)}
      </div>
    </article>`;
}
