/**
 * The management page (route `management`): the table of every solution with its enable
 * switch, and the entry points to create, edit, import, export and delete solutions.
 */
import { solutionsApi } from '../../core/api/solutions.js';
import { escapeHtml } from '../../core/escape.js';
import { i18n, onLocaleChange, t } from '../../core/i18n.js';
import { closeOnPageChange } from '../../core/page-overlays.js';
import { router } from '../../core/router.js';
import { Toast } from '../../core/toast.js';
import { spinner } from './icons.js';
import { showConflictDialog, showDeleteDialog } from './page-dialogs.js';
import { closeSolutionDialog, loadStructure, openSolutionDialog, relocalizeSolutionDialog } from './solution-dialog.js';
import { canDelete, emptyTable, errorTable, markRowEnabled, pageShell, solutionsTable } from './table-view.js';

const ROUTE = 'management';
closeOnPageChange(closeSolutionDialog);
const page = { solutions: [], loadId: 0 };

const contentArea = () => document.getElementById('content-area');
const tableContainer = () => document.getElementById('solutions-table-container');
const isShown = () => router.currentRoute === ROUTE;
const rowOf = (id) => page.solutions.find((solution) => solution.id === id);

async function loadTable() {
  const container = tableContainer();
  if (!container) return;
  const loadId = ++page.loadId;
  container.innerHTML = `<p class="text-text-muted p-4">${escapeHtml(t('common.loading'))}</p>`;
  try {
    const solutions = await solutionsApi.list(i18n.locale, true);
    if (loadId !== page.loadId || !isShown()) return;
    page.solutions = Array.isArray(solutions) ? solutions : [];
    container.innerHTML = page.solutions.length ? solutionsTable(page.solutions) : emptyTable();
  } catch (error) {
    if (loadId !== page.loadId || !isShown()) return;
    container.innerHTML = errorTable(error.message);
  }
}

async function toggleEnabled(input) {
  const id = input.dataset.id;
  const enabled = input.checked;
  const rowElement = input.closest('tr');
  try {
    await solutionsApi.toggleEnabled(id, enabled);
    const row = rowOf(id);
    if (row) row.enabled = enabled;
    markRowEnabled(rowElement, enabled);
    Toast.success(t(enabled ? 'management.messages.solutionEnabled' : 'management.messages.solutionDisabled'));
  } catch (error) {
    input.checked = !enabled;
    Toast.error(error.message);
  }
}

async function editSolution(id) {
  const solution = rowOf(id);
  if (!solution) return;
  let structure;
  try {
    structure = await loadStructure(id);
  } catch {
    Toast.error(t('common.error'));
    return;
  }
  openSolutionDialog({ solution, structure, onSaved: loadTable });
}

async function exportSolution(button, id) {
  const html = button.innerHTML;
  button.disabled = true;
  button.innerHTML = spinner;
  try {
    await solutionsApi.exportZip(id);
  } catch (error) {
    Toast.error(`${t('management.messages.exportError')}: ${error.message}`);
  } finally {
    button.disabled = false;
    button.innerHTML = html;
  }
}

async function deleteSolution(button, id) {
  const solution = rowOf(id);
  if (!solution) return;
  button.disabled = true;
  let layer;
  try {
    layer = solution.layer ?? (await solutionsApi.getStructure(id))?.layer;
  } catch (error) {
    Toast.error(`${t('management.messages.deleteError')}: ${error.message}`);
    return;
  } finally {
    button.disabled = false;
  }
  if (!canDelete({ layer })) {
    Toast.warning(t('management.messages.cannotDelete'));
    return;
  }
  showDeleteDialog(solution, async (permanent) => {
    try {
      await solutionsApi.delete(id, permanent);
    } catch (error) {
      Toast.error(`${t('management.messages.deleteError')}: ${error.message}`);
      return;
    }
    Toast.success(t('management.messages.deleteSuccess'));
    loadTable();
  });
}

function openImportDialog(pkg) {
  openSolutionDialog({ pkg, onSaved: loadTable });
}

function chooseZip() {
  const input = document.createElement('input');
  input.type = 'file';
  input.accept = '.zip,application/zip';
  input.addEventListener('change', () => {
    if (input.files[0]) parseZip(input.files[0]);
  });
  input.click();
}

async function parseZip(file) {
  const button = document.getElementById('btn-import-solution');
  const html = button?.innerHTML;
  if (button) {
    button.disabled = true;
    button.innerHTML = `${spinner}<span>${escapeHtml(t('management.messages.importing'))}</span>`;
  }
  try {
    const pkg = await solutionsApi.importParse(file);
    if (!pkg.conflict) {
      openImportDialog(pkg);
      return;
    }
    showConflictDialog(pkg, (resolution) => {
      pkg.conflict_resolution = resolution;
      openImportDialog(pkg);
      if (resolution === 'cancel')
        setTimeout(() => {
          const idField = document.getElementById('solution-id');
          idField?.focus();
          idField?.select();
        }, 100);
    });
  } catch (error) {
    Toast.error(`${t('management.messages.importError')}: ${error.message}`);
  } finally {
    if (button?.isConnected) {
      button.disabled = false;
      button.innerHTML = html;
    }
  }
}

function onPageClick(event) {
  const target = event.target instanceof Element ? event.target : null;
  if (!target || !isShown()) return;
  if (target.closest('#btn-new-solution')) openSolutionDialog({ onSaved: loadTable });
  else if (target.closest('#btn-import-solution')) chooseZip();
  else if (target.closest('#mgmt-retry')) window.location.reload();
  const action = target.closest('[data-row-action]');
  const id = action?.closest('tr[data-id]')?.dataset.id;
  if (!id) return;
  if (action.dataset.rowAction === 'edit') editSolution(id);
  else if (action.dataset.rowAction === 'export') exportSolution(action, id);
  else if (action.dataset.rowAction === 'delete') deleteSolution(action, id);
}

function onPageChange(event) {
  if (event.target instanceof HTMLInputElement && event.target.matches('.mgmt-enable')) toggleEnabled(event.target);
}

let listenersInstalled = false;

function installListeners(area) {
  if (listenersInstalled) return;
  area.addEventListener('click', onPageClick);
  area.addEventListener('change', onPageChange);
  listenersInstalled = true;
}

function drawPage() {
  const area = contentArea();
  if (!area) return undefined;
  installListeners(area);
  area.innerHTML = pageShell();
  return loadTable();
}

// A language change redraws the page behind an open solution dialog and the dialog's
// texts, but keeps the dialog and what was typed into it.
onLocaleChange(() => {
  if (!isShown()) return;
  drawPage();
  relocalizeSolutionDialog();
});

/** Route handler of `management`. */
export function renderManagementPage() {
  closeSolutionDialog();
  return drawPage();
}
