/** Markup of the solutions list page: header, skeleton, filters, grid and the empty and error states. */
import { tabListMarkup } from '../../components/tabs.js';
import { escapeHtml } from '../../core/escape.js';
import { t } from '../../core/i18n.js';
import { catalogueIcons } from './icons.js';
import { TYPE_FILTERS, groupStatus } from './list-filter.js';
import { solutionCard } from './solution-card.js';

const SKELETON_CARDS = 6;

const pageHeader = () => `
  <div class="page-header solutions-page-header">
    <h2 class="page-title">${escapeHtml(t('solutions.title'))}</h2>
  </div>`;

export function skeletonPage() {
  const card = `
    <div class="solution-card solution-card-skeleton" aria-hidden="true">
      <div class="skeleton skeleton-image"></div>
      <div class="solution-card-body">
        <div class="skeleton skeleton-title"></div>
        <div class="skeleton skeleton-text"></div>
        <div class="skeleton skeleton-text skeleton-text-short"></div>
      </div>
    </div>`;
  return `${pageHeader()}<div class="solutions-grid">${card.repeat(SKELETON_CARDS)}</div>`;
}

export const emptyPage = () => `
  <div class="empty-state solutions-empty">
    <div class="empty-state-icon">${catalogueIcons.box}</div>
    <h3 class="empty-state-title">${escapeHtml(t('solutions.empty'))}</h3>
    <p class="empty-state-text">${escapeHtml(t('solutions.emptyDescription'))}</p>
  </div>`;

export const errorPage = (message) => `
  <div class="empty-state solutions-error">
    <div class="empty-state-icon text-danger">${catalogueIcons.alert}</div>
    <h3 class="empty-state-title">${escapeHtml(t('common.error'))}</h3>
    <p class="empty-state-text">${escapeHtml(message)}</p>
    <button type="button" class="btn btn-primary mt-4" id="solutions-retry-btn">${escapeHtml(t('common.retry'))}</button>
  </div>`;

function typeTabs(typeFilter) {
  const tabs = TYPE_FILTERS.map((type) => ({
    id: `filter-tab-${type}`,
    label: t(`solutions.type.${type}`),
    selected: type === typeFilter,
    className: 'filter-tab',
    data: { type },
  }));
  const description =
    typeFilter === 'all' ? '' : `<p class="filter-type-desc">${escapeHtml(t(`solutions.type.${typeFilter}_desc`))}</p>`;
  return `${tabListMarkup({ label: t('a11y.solutionTypes'), className: 'filter-tabs', tabs })}${description}`;
}

function groupPanel(group, selectedRefs) {
  const tags = (group.devices ?? [])
    .map(
      (device) => `
        <button type="button" class="device-tag${selectedRefs.has(device.ref) ? ' active' : ''}" data-ref="${escapeHtml(device.ref)}">
          <span class="device-tag-name">${escapeHtml(device.name)}</span>
          <span class="device-tag-count">${escapeHtml(device.solution_count ?? 0)}</span>
        </button>`,
    )
    .join('');
  return `<div class="device-group-panel" data-group-id="${escapeHtml(group.id)}">${tags}</div>`;
}

function deviceFilter(groups, { selectedRefs, expandedGroup }) {
  if (groups.length === 0) return '';
  const buttons = groups
    .map((group) => {
      const classes = ['device-group-btn', groupStatus(group, selectedRefs)];
      if (group.id === expandedGroup) classes.push('expanded');
      return `
        <button type="button" class="${classes.filter(Boolean).join(' ')}" data-group-id="${escapeHtml(group.id)}" title="${escapeHtml(t('solutions.deviceGroupExpand'))}">
          <span>${escapeHtml(group.name)}</span>${catalogueIcons.chevronDown}
        </button>`;
    })
    .join('');
  const clear =
    selectedRefs.size > 0
      ? `<button type="button" class="device-filter-clear" title="${escapeHtml(t('solutions.deviceFilterAll'))}" aria-label="${escapeHtml(t('solutions.deviceFilterAll'))}">${catalogueIcons.close}</button>`
      : '';
  const expanded = groups.find((group) => group.id === expandedGroup);
  return `
    <div class="device-filter" aria-label="${escapeHtml(t('solutions.deviceFilter'))}">
      <div class="device-filter-groups">${buttons}${clear}</div>
      ${expanded ? groupPanel(expanded, selectedRefs) : ''}
    </div>`;
}

/** @returns {string} the markup of a run of cards */
export const cards = (solutions) => solutions.map(solutionCard).join('');

/**
 * @param {object[]} firstCards the first cards to draw (more follow while scrolling)
 * @param {boolean} more whether cards beyond the first ones exist
 * @param {object[]} groups the device filter groups
 * @param {object} filters the filter state
 */
export function listPage(firstCards, more, groups, filters) {
  const grid =
    firstCards.length > 0
      ? `<div class="solutions-grid">${cards(firstCards)}</div>${more ? '<div class="solutions-grid-more" aria-hidden="true"></div>' : ''}`
      : `<div class="solutions-grid"><p class="solutions-grid-empty text-text-muted">${escapeHtml(t('solutions.empty'))}</p></div>`;
  return `${pageHeader()}<div class="solutions-filters">${typeTabs(filters.typeFilter)}${deviceFilter(groups, filters)}</div>${grid}`;
}
