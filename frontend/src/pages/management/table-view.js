/** Markup of the management page: header, solutions table, empty and error states. */
import { switchMarkup } from '../../components/switch.js';
import { resolveAssetUrl } from '../../core/api/assets.js';
import { escapeHtml } from '../../core/escape.js';
import { getLocalizedField, t } from '../../core/i18n.js';
import { mgmtIcons } from './icons.js';

export const isEnabled = (row) => row.enabled !== false;

/** Shipped solutions cannot be deleted; a row that names its layer shows Delete only for the library. */
export const canDelete = (row) => row.layer === undefined || row.layer === 'library';

/** The category text, or the raw value when the tables have none. */
export function categoryText(category) {
  const key = `management.categories.${category}`;
  const text = t(key);
  return text === key ? category : text;
}

export function pageShell() {
  return `<div class="management-page">
    <div class="page-header flex items-center justify-between mb-3">
      <div>
        <h1 class="page-title">${escapeHtml(t('management.title'))}</h1>
        <p class="page-subtitle text-text-secondary">${escapeHtml(t('management.subtitle'))}</p>
      </div>
      <div class="flex items-center gap-2">
        <button type="button" id="btn-import-solution" class="btn btn-secondary">${mgmtIcons.upload}<span>${escapeHtml(t('management.importSolution'))}</span></button>
        <button type="button" id="btn-new-solution" class="btn btn-primary">${mgmtIcons.plus}<span>${escapeHtml(t('management.newSolution'))}</span></button>
      </div>
    </div>
    <div id="solutions-table-container" class="card mgmt-table-card">
      <p class="text-text-muted p-4">${escapeHtml(t('common.loading'))}</p>
    </div>
  </div>`;
}

export function emptyTable() {
  return `<div class="empty-state">
    <p class="empty-state-title">${escapeHtml(t('solutions.empty'))}</p>
    <p class="empty-state-text">${escapeHtml(t('solutions.emptyDescription'))}</p>
  </div>`;
}

export function errorTable(message) {
  return `<div class="empty-state">
    <p class="empty-state-title text-danger">${escapeHtml(t('common.error'))}: ${escapeHtml(message)}</p>
    <button type="button" class="btn btn-secondary" id="mgmt-retry">${escapeHtml(t('common.retry'))}</button>
  </div>`;
}

function row(solution) {
  const enabled = isEnabled(solution);
  const cover = solution.cover_image
    ? `<img class="mgmt-thumb" src="${escapeHtml(resolveAssetUrl(solution.id, solution.cover_image))}" alt="" loading="lazy">`
    : '<span class="mgmt-thumb mgmt-thumb-empty"></span>';
  const difficulty = solution.difficulty ?? '';
  return `<tr data-id="${escapeHtml(solution.id)}"${enabled ? '' : ' class="row-disabled"'}>
    <td><code class="mgmt-id">${escapeHtml(solution.id)}</code></td>
    <td><div class="flex items-center gap-2">${cover}<span>${escapeHtml(getLocalizedField(solution, 'name'))}</span></div></td>
    <td><span class="badge category-badge category-${escapeHtml(solution.category ?? '')}">${escapeHtml(categoryText(solution.category ?? ''))}</span></td>
    <td><span class="badge difficulty-badge difficulty-${escapeHtml(difficulty)}">${escapeHtml(difficulty ? t(`solutions.difficulty.${difficulty}`) : '')}</span></td>
    <td>${switchMarkup({
      label: t('a11y.enableSolution', { name: getLocalizedField(solution, 'name') || solution.id }),
      checked: enabled,
      inputClass: 'mgmt-enable',
      data: { id: solution.id },
      title: t(enabled ? 'management.status.clickToDisable' : 'management.status.clickToEnable'),
    })}</td>
    <td><div class="flex items-center gap-1">
      <button type="button" class="btn btn-ghost btn-icon" data-row-action="edit" title="${escapeHtml(t('management.actions.edit'))}">${mgmtIcons.edit}</button>
      <button type="button" class="btn btn-ghost btn-icon" data-row-action="export" title="${escapeHtml(t('management.exportSolution'))}">${mgmtIcons.export}</button>
      ${canDelete(solution) ? `<button type="button" class="btn btn-ghost btn-icon text-danger" data-row-action="delete" title="${escapeHtml(t('management.actions.delete'))}">${mgmtIcons.trash}</button>` : ''}
    </div></td>
  </tr>`;
}

export function solutionsTable(solutions) {
  const heads = ['id', 'name', 'category', 'difficulty', 'status', 'actions']
    .map((column) => `<th>${escapeHtml(t(`management.table.${column}`))}</th>`)
    .join('');
  return `<table class="table mgmt-table"><thead><tr>${heads}</tr></thead><tbody>${solutions.map(row).join('')}</tbody></table>`;
}

/** Updates a row and its switch after the enabled flag changed. */
export function markRowEnabled(rowElement, enabled) {
  rowElement.classList.toggle('row-disabled', !enabled);
  const input = rowElement.querySelector('.mgmt-enable');
  if (input) input.checked = enabled;
  const label = input?.closest('.switch');
  if (label) label.title = t(enabled ? 'management.status.clickToDisable' : 'management.status.clickToEnable');
}
