/**
 * The "Assets" tab: every file of the solution except the content files, grouped by
 * directory, with upload, edit (text files) and delete; in import mode the package's
 * files, read-only.
 */
import { solutionsApi } from '../../core/api/solutions.js';
import { confirmDialog } from '../../core/dialogs.js';
import { escapeHtml } from '../../core/escape.js';
import { t } from '../../core/i18n.js';
import { Toast } from '../../core/toast.js';
import { formatSize, groupByDirectory, isContentFile, packageAssetPaths } from './files.js';
import { mgmtIcons } from './icons.js';
import { closeNested, openTextDialog, openUploadDialog } from './nested-dialogs.js';

function fileItem(file) {
  const edit =
    file.kind === 'text'
      ? `<button type="button" class="btn btn-ghost btn-icon" data-action="edit-file" title="${escapeHtml(t('management.actions.edit'))}">${mgmtIcons.edit}</button>`
      : '';
  return `<div class="mgmt-file-row flex items-center justify-between" data-path="${escapeHtml(file.path)}">
    <span class="flex items-center gap-2">${mgmtIcons.file}<span>${escapeHtml(file.name)}</span>
      <span class="text-text-muted text-sm">${escapeHtml(formatSize(file.size))}</span></span>
    <span class="flex gap-1">${edit}<button type="button" class="btn btn-ghost btn-icon text-danger" data-action="delete-file" title="${escapeHtml(t('management.actions.delete'))}">${mgmtIcons.trash}</button></span>
  </div>`;
}

/** The edit-mode tab markup for the flattened file list. */
export function assetsHtml(files) {
  const assets = files.filter((file) => !isContentFile(file.path));
  const tree = assets.length
    ? groupByDirectory(assets)
        .map(
          (
            group,
          ) => `<div class="mgmt-file-group"><div class="mgmt-file-dir">${mgmtIcons.folder}<span>${escapeHtml(group.directory)}</span></div>
          ${group.files.map(fileItem).join('')}</div>`,
        )
        .join('')
    : `<p class="text-text-muted">${escapeHtml(t('management.files.empty'))}</p>`;
  return `<div class="flex items-center justify-between mb-3">
      <h3 class="mgmt-tab-title">${escapeHtml(t('management.files.title'))}</h3>
      <button type="button" class="btn btn-secondary btn-sm" id="btn-upload-file">${mgmtIcons.upload}<span>${escapeHtml(t('management.files.upload'))}</span></button>
    </div>
    <div id="files-tree">${tree}</div>`;
}

/** The import-mode markup: the package's other files grouped by directory. */
export function packageFilesHtml(paths) {
  const assets = packageAssetPaths(paths);
  const groups = groupByDirectory(assets, (path) => path)
    .map(
      (group) => `<div class="mgmt-file-group"><div class="mgmt-file-dir flex justify-between">
        <span>${escapeHtml(group.directory)}/</span><span class="text-text-muted text-sm">${group.files.length} files</span></div>
        ${group.files.map((path) => `<div class="mgmt-file-row">${mgmtIcons.file}<span>${escapeHtml(path.split('/').pop())}</span></div>`).join('')}</div>`,
    )
    .join('');
  return `<h3 class="mgmt-tab-title">${escapeHtml(t('management.importFiles.title'))}</h3>
    <p class="text-sm text-text-secondary mb-3">${escapeHtml(t('management.importFiles.subtitle', { count: assets.length }))}</p>${groups}`;
}

export function drawAssetsTab(pane, dialog) {
  pane.innerHTML = dialog.mode === 'import' ? packageFilesHtml(dialog.pkg.files) : assetsHtml(dialog.structure.files);
}

async function refresh(dialog) {
  await dialog.reloadStructure();
  dialog.redraw('assets');
}

function openUpload(dialog) {
  openUploadDialog({
    id: 'upload-dialog',
    title: t('management.files.upload'),
    areaId: 'upload-area',
    inputId: 'upload-file-input',
    pathId: 'upload-path',
    onUpload: async (file, path) => {
      try {
        await solutionsApi.uploadAsset(dialog.solution.id, file, path);
        await refresh(dialog);
        closeNested();
        Toast.success(t('management.messages.uploadSuccess'));
      } catch (error) {
        Toast.error(error.message);
        throw error;
      }
    },
  });
}

async function editFile(dialog, path) {
  let text;
  try {
    text = await solutionsApi.getContent(dialog.solution.id, path);
  } catch (error) {
    Toast.error(error.message);
    return;
  }
  openTextDialog({
    id: 'edit-file-dialog',
    title: `${t('management.files.edit')}: ${path}`,
    text: typeof text === 'string' ? text : JSON.stringify(text, null, 2),
    rows: 20,
    textareaId: 'file-content',
    cancelId: 'btn-cancel-edit-file',
    saveId: 'btn-save-file',
    onSave: async (content) => {
      try {
        await solutionsApi.saveTextFile(dialog.solution.id, path, content);
        closeNested();
        Toast.success(t('management.messages.fileSaved'));
      } catch (error) {
        Toast.error(error.message);
        throw error;
      }
    },
  });
}

async function deleteFile(dialog, path) {
  if (!(await confirmDialog(t('management.confirm.deleteFile')))) return;
  try {
    await solutionsApi.deleteFile(dialog.solution.id, path);
    await refresh(dialog);
    Toast.success(t('management.messages.fileDeleted'));
  } catch (error) {
    Toast.error(error.message);
  }
}

export function onAssetsTabClick(event, dialog) {
  if (dialog.mode !== 'edit') return;
  if (event.target.closest('#btn-upload-file')) {
    openUpload(dialog);
    return;
  }
  const button = event.target.closest('[data-action]');
  const path = button?.closest('[data-path]')?.dataset.path;
  if (!path) return;
  if (button.dataset.action === 'edit-file') editFile(dialog, path);
  else if (button.dataset.action === 'delete-file') deleteFile(dialog, path);
}
