/**
 * The solution dialog in its three modes: new (nothing yet), edit (a listed solution with
 * its structure and files) and import (a parsed package). Four tabs; saving per mode.
 */
import { holdDialogFocus } from '../../components/dialog-focus.js';
import { markSelectedTab, tabListMarkup } from '../../components/tabs.js';
import { solutionsApi } from '../../core/api/solutions.js';
import { escapeHtml } from '../../core/escape.js';
import { t } from '../../core/i18n.js';
import { Toast } from '../../core/toast.js';
import { drawAssetsTab, onAssetsTabClick } from './assets-tab.js';
import { attachBasicTab, basicTabHtml, formFields, ID_RULE, idValidityMessage } from './basic-form.js';
import { drawContentTab, onContentTabClick } from './content-tab.js';
import { flattenFiles } from './files.js';
import { spinner } from './icons.js';
import { closeNested } from './nested-dialogs.js';
import { structurePreview } from './structure-views.js';

const TABS = ['basic', 'contentFiles', 'assets', 'preview'];
const TAB_KEYS = { basic: 'basicInfo', contentFiles: 'contentFiles', assets: 'assets', preview: 'preview' };

let current = null;
const modalContainer = () => document.getElementById('modal-container');
let focusHold = null;

/** The structure of a solution with its flattened file list, fetched together. */
export async function loadStructure(id) {
  const [structure, listing] = await Promise.all([solutionsApi.getStructure(id), solutionsApi.listFiles(id)]);
  return { ...structure, files: flattenFiles(listing?.files) };
}

function runCleanups(dialog) {
  for (const cleanup of dialog.cleanups) cleanup();
  dialog.cleanups = [];
}

export function closeSolutionDialog() {
  if (!current) return;
  closeNested();
  runCleanups(current);
  current = null;
  const container = modalContainer();
  if (container) container.innerHTML = '';
  focusHold?.release();
  focusHold = null;
}

const createFirst = () => `<p class="text-text-muted mgmt-hint">${escapeHtml(t('management.preview.createFirst'))}</p>`;

function previewHeader(withRefresh) {
  const refresh = withRefresh
    ? `<button type="button" class="btn btn-secondary btn-sm" id="btn-refresh-preview">${escapeHtml(t('management.preview.refresh'))}</button>`
    : '';
  return `<div class="flex items-center justify-between mb-3"><div>
      <h3 class="mgmt-tab-title">${escapeHtml(t('management.preview.title'))}</h3>
      <p class="text-sm text-text-secondary">${escapeHtml(t('management.preview.subtitle'))}</p></div>${refresh}</div>
    <div id="preview-content"></div>`;
}

async function loadPreview(pane, dialog) {
  const target = pane.querySelector('#preview-content');
  target.textContent = t('common.loading');
  try {
    const structure = await solutionsApi.getPreviewStructure(dialog.solution.id);
    if (current === dialog) target.innerHTML = structurePreview(structure);
  } catch (error) {
    if (current === dialog) target.textContent = `${t('management.preview.loadError')}: ${error.message}`;
  }
}

function drawPreviewTab(pane, dialog) {
  if (dialog.mode === 'import' && dialog.pkg.guide_structure) {
    pane.innerHTML = previewHeader(false);
    pane.querySelector('#preview-content').innerHTML = structurePreview(dialog.pkg.guide_structure);
  } else if (dialog.mode === 'edit') {
    pane.innerHTML = previewHeader(true);
  } else {
    pane.innerHTML = createFirst();
  }
}

function drawTab(dialog, tab) {
  const pane = dialog.root.querySelector(`[data-tab-content="${tab}"]`);
  if (!pane || tab === 'basic') return;
  if (dialog.mode === 'new') pane.innerHTML = createFirst();
  else if (tab === 'contentFiles') drawContentTab(pane, dialog);
  else if (tab === 'assets') drawAssetsTab(pane, dialog);
  else drawPreviewTab(pane, dialog);
}

function switchTab(dialog, tab) {
  dialog.tab = tab;
  markSelectedTab(dialog.root.querySelector('.tabs'), (button) => button.dataset.tab === tab);
  for (const pane of dialog.root.querySelectorAll('[data-tab-content]'))
    pane.classList.toggle('active', pane.dataset.tabContent === tab);
  if (tab === 'preview' && dialog.mode === 'edit')
    loadPreview(dialog.root.querySelector('[data-tab-content="preview"]'), dialog);
}

function dialogHtml(dialog) {
  const title = { new: 'management.newSolution', edit: 'management.editSolution', import: 'management.importSolution' }[
    dialog.mode
  ];
  const banner =
    dialog.mode === 'import' ? `<div class="mgmt-import-banner">${escapeHtml(t('management.importBanner'))}</div>` : '';
  const tabs = tabListMarkup({
    label: t('a11y.solutionSections'),
    className: 'tabs',
    tabs: TABS.map((tab) => ({
      id: `solution-tab-${tab}`,
      label: t(`management.tabs.${TAB_KEYS[tab]}`),
      selected: tab === 'basic',
      className: 'tab tab-btn',
      data: { tab },
      controls: `solution-pane-${tab}`,
    })),
  });
  const panes = TABS.map(
    (tab) =>
      `<div class="mgmt-tab-pane${tab === 'basic' ? ' active' : ''}" id="solution-pane-${tab}" role="tabpanel" aria-labelledby="solution-tab-${tab}" data-tab-content="${tab}">${tab === 'basic' ? basicTabHtml(dialog) : ''}</div>`,
  ).join('');
  return `<div class="dialog-overlay mgmt-overlay" id="solution-modal">
    <div class="dialog mgmt-dialog" role="dialog" aria-modal="true" aria-labelledby="solution-modal-title">
      <div class="modal-header"><h3 class="modal-title" id="solution-modal-title">${escapeHtml(t(title))}</h3>
        <button type="button" class="modal-close" id="modal-close" aria-label="${escapeHtml(t('management.actions.close'))}">×</button></div>
      <div class="modal-body">${banner}${tabs}${panes}<div id="nested-dialog-container"></div></div>
      <div class="modal-footer">
        <button type="button" class="btn btn-secondary" id="btn-cancel">${escapeHtml(t('management.actions.cancel'))}</button>
        <button type="button" class="btn btn-primary" id="btn-save">${escapeHtml(t(dialog.mode === 'edit' ? 'management.actions.save' : 'management.actions.create'))}</button>
      </div>
    </div></div>`;
}

const nullIfEmpty = (text) => (text ? text : null);

/** Sends the form for the dialog's mode; resolves with the success message key. */
async function submit(dialog, fields) {
  if (dialog.mode === 'import') {
    await solutionsApi.importApply({
      temp_id: dialog.pkg.temp_id,
      id: fields.id,
      name: fields.name,
      name_i18n: nullIfEmpty(fields.name_i18n),
      summary: fields.summary,
      summary_i18n: nullIfEmpty(fields.summary_i18n),
      category: fields.category,
      solution_type: fields.solution_type,
      difficulty: fields.difficulty,
      estimated_time: fields.estimated_time,
      estimated_time_i18n: nullIfEmpty(fields.estimated_time_i18n),
      conflict_resolution: dialog.pkg.conflict_resolution || 'cancel',
    });
    return 'management.messages.importSuccess';
  }
  if (dialog.mode === 'edit') {
    await solutionsApi.update(dialog.solution.id, fields);
    return 'management.messages.updateSuccess';
  }
  await solutionsApi.create(fields);
  return 'management.messages.createSuccess';
}

const FAILURE_KEYS = {
  import: 'management.messages.importError',
  edit: 'management.messages.updateError',
  new: 'management.messages.createError',
};

async function save(dialog) {
  const form = dialog.root.querySelector('#solution-form');
  if (!form.reportValidity()) {
    switchTab(dialog, 'basic');
    return;
  }
  const fields = formFields(form);
  if (dialog.mode !== 'edit' && !ID_RULE.test(fields.id ?? '')) {
    Toast.error(t('management.messages.invalidId'));
    return;
  }
  const button = dialog.root.querySelector('#btn-save');
  const label = button.innerHTML;
  button.disabled = true;
  button.innerHTML = `${spinner}<span>${escapeHtml(t('common.loading'))}</span>`;
  try {
    const message = await submit(dialog, fields);
    Toast.success(t(message));
    const onSaved = dialog.onSaved;
    closeSolutionDialog();
    onSaved?.();
  } catch (error) {
    Toast.error(`${t(FAILURE_KEYS[dialog.mode])}: ${error.message}`);
    if (button.isConnected) {
      button.disabled = false;
      button.innerHTML = label;
    }
  }
}

function attach(dialog) {
  const root = dialog.root;
  root.addEventListener('click', (event) => {
    if (event.target === root) closeSolutionDialog();
  });
  root.querySelector('#modal-close').addEventListener('click', closeSolutionDialog);
  root.querySelector('#btn-cancel').addEventListener('click', closeSolutionDialog);
  root.querySelector('#btn-save').addEventListener('click', () => save(dialog));
  for (const button of root.querySelectorAll('.tab-btn'))
    button.addEventListener('click', () => switchTab(dialog, button.dataset.tab));
  const pane = (tab) => root.querySelector(`[data-tab-content="${tab}"]`);
  pane('contentFiles').addEventListener('click', (event) => onContentTabClick(event, dialog));
  pane('assets').addEventListener('click', (event) => onAssetsTabClick(event, dialog));
  pane('preview').addEventListener('click', (event) => {
    if (event.target.closest('#btn-refresh-preview')) loadPreview(pane('preview'), dialog);
  });
  attachBasicTab(pane('basic'), dialog);
}

/**
 * Opens the dialog (replacing any open one).
 * @param {{solution?: object, structure?: object, pkg?: object, onSaved?: Function}} options
 * @returns {object} the dialog state
 */
export function openSolutionDialog({ solution = null, structure = null, pkg = null, onSaved = null } = {}) {
  closeSolutionDialog();
  const container = modalContainer();
  if (!container) return null;
  const dialog = {
    mode: solution ? 'edit' : pkg ? 'import' : 'new',
    solution,
    structure,
    pkg,
    tab: 'basic',
    onSaved,
    cleanups: [],
    root: null,
    async reloadStructure() {
      this.structure = await loadStructure(this.solution.id);
    },
    redraw(tab) {
      drawTab(this, tab);
    },
  };
  current = dialog;
  draw(dialog, container);
  // Found anew on each call: a language switch redraws the dialog in place.
  focusHold = holdDialogFocus(() => document.querySelector('#solution-modal > .dialog'), {
    onEscape: closeSolutionDialog,
  });
  return dialog;
}

function draw(dialog, container) {
  container.innerHTML = dialogHtml(dialog);
  dialog.root = container.querySelector('#solution-modal');
  for (const tab of TABS) drawTab(dialog, tab);
  attach(dialog);
}

const FIELDS = 'input[id]:not([type="file"]), textarea[id], select[id]';

/** What the user typed into the dialog's own fields (nested dialogs are kept whole). */
function typedValues(root) {
  const values = new Map();
  for (const field of root.querySelectorAll(FIELDS)) {
    if (!field.closest('#nested-dialog-container'))
      values.set(field.id, { value: field.value, checked: field.checked });
  }
  return values;
}

function restoreValues(root, values) {
  for (const field of root.querySelectorAll(FIELDS)) {
    const typed = values.get(field.id);
    if (!typed) continue;
    field.value = typed.value;
    field.checked = typed.checked;
  }
  const idField = root.querySelector('#solution-id');
  if (idField && !idField.disabled) idField.setCustomValidity(idValidityMessage(idField.value));
}

/**
 * Draws the open dialog again in the current language: the same mode, tab and typed
 * input; an open nested dialog is carried over as it is.
 */
export function relocalizeSolutionDialog() {
  const dialog = current;
  const container = modalContainer();
  if (!dialog || !container || !dialog.root?.isConnected) return;
  const values = typedValues(dialog.root);
  const nested = dialog.root.querySelector('#nested-dialog-container');
  nested?.remove();
  runCleanups(dialog);
  draw(dialog, container);
  restoreValues(dialog.root, values);
  if (nested) dialog.root.querySelector('#nested-dialog-container').replaceWith(nested);
  switchTab(dialog, dialog.tab);
}
