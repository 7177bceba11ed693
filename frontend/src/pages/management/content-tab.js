/**
 * The "Content Files" tab: the four Markdown files with edit, upload and view actions and
 * the guide validation box (edit mode), or their presence in an import package.
 */
import { solutionsApi } from '../../core/api/solutions.js';
import { escapeHtml } from '../../core/escape.js';
import { i18n, t } from '../../core/i18n.js';
import { Toast } from '../../core/toast.js';
import { CONTENT_FILES } from './files.js';
import { closeNested, openTextDialog, openUploadDialog } from './nested-dialogs.js';
import { validationBox, validationLoadError } from './structure-views.js';

function fileRow(entry, present, withActions) {
  const status = present
    ? `<span class="badge badge-success status-exists">${escapeHtml(t('management.contentFiles.present'))}</span>`
    : `<span class="badge badge-danger status-missing">${escapeHtml(t('management.contentFiles.missing'))}</span>`;
  const action = (name, key) =>
    `<button type="button" class="btn btn-secondary btn-sm" data-action="${name}">${escapeHtml(t(`management.contentFiles.${key}`))}</button>`;
  const actions = withActions
    ? `<div class="flex gap-1">${action('edit-content', 'edit')}${action('upload-content', 'upload')}${present ? action('view-content', 'view') : ''}</div>`
    : '';
  return `<div class="mgmt-content-row flex items-center justify-between" data-filename="${entry.file}">
    <div><code>${entry.file}</code> <span class="text-text-secondary text-sm">${entry.label}</span> ${status}</div>${actions}</div>`;
}

/** The tab's markup; `paths` are the present files, `withActions` in edit mode. */
export function contentFilesHtml(paths, withActions) {
  const present = new Set(paths);
  const group = (key) =>
    `<div class="mgmt-content-group"><h4>${escapeHtml(t(`management.contentFiles.${key}`))}</h4>
      ${CONTENT_FILES.filter((entry) => entry.group === key)
        .map((entry) => fileRow(entry, present.has(entry.file), withActions))
        .join('')}</div>`;
  return `<h3 class="mgmt-tab-title">${escapeHtml(t('management.contentFiles.title'))}</h3>
    <p class="text-sm text-text-secondary mb-3">${escapeHtml(t('management.contentFiles.subtitle'))}</p>
    ${group('deployGuides')}${group('introPages')}
    ${withActions ? `<div id="content-validation">${escapeHtml(t('common.loading'))}</div>` : ''}`;
}

async function loadValidation(pane, id) {
  const target = pane.querySelector('#content-validation');
  if (!target) return;
  try {
    const report = await solutionsApi.validateGuides(id);
    target.innerHTML = validationBox(report, i18n.locale);
  } catch {
    target.innerHTML = validationLoadError();
  }
}

/** Draws the tab for the dialog's current state. */
export function drawContentTab(pane, dialog) {
  if (dialog.mode === 'import') {
    pane.innerHTML = contentFilesHtml(dialog.pkg.files ?? [], false);
    return;
  }
  pane.innerHTML = contentFilesHtml(
    dialog.structure.files.map((file) => file.path),
    true,
  );
  loadValidation(pane, dialog.solution.id);
}

async function saveContent(dialog, file, content) {
  try {
    await solutionsApi.uploadContentFile(dialog.solution.id, file, content);
    await dialog.reloadStructure();
    dialog.redraw('contentFiles');
    closeNested();
    Toast.success(t('management.messages.contentFileSaved'));
  } catch (error) {
    Toast.error(error.message);
    throw error;
  }
}

const readText = (file) => (typeof file.text === 'function' ? file.text() : new Response(file).text());

/** Handles a click inside the tab (edit mode). */
export async function onContentTabClick(event, dialog) {
  const button = event.target.closest('[data-action]');
  const row = button?.closest('[data-filename]');
  if (!button || !row || dialog.mode !== 'edit') return;
  const file = row.dataset.filename;
  const id = dialog.solution.id;
  if (button.dataset.action === 'edit-content') {
    const text = await solutionsApi.getContent(id, file).catch(() => '');
    openTextDialog({
      id: 'content-edit-dialog',
      title: `${t('management.contentFiles.edit')}: ${file}`,
      text: typeof text === 'string' ? text : '',
      rows: 25,
      textareaId: 'content-textarea',
      cancelId: 'btn-cancel-content',
      saveId: 'btn-save-content',
      onSave: (content) => saveContent(dialog, file, content),
    });
  } else if (button.dataset.action === 'upload-content') {
    openUploadDialog({
      id: 'content-upload-dialog',
      title: `${t('management.contentFiles.upload')}: ${file}`,
      areaId: 'content-upload-area',
      inputId: 'content-file-input',
      accept: '.md,.markdown,text/markdown',
      onUpload: async (chosen) => saveContent(dialog, file, await readText(chosen)),
    });
  } else if (button.dataset.action === 'view-content') {
    let text;
    try {
      text = await solutionsApi.getContent(id, file);
    } catch (error) {
      Toast.error(error.message);
      return;
    }
    openTextDialog({
      id: 'content-view-dialog',
      title: `${t('management.contentFiles.view')}: ${file}`,
      text,
      rows: 25,
      closeId: 'btn-close-view',
    });
  }
}
