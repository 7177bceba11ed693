/**
 * The "Basic Info" tab: the solution form (all modes) and, when editing, tags, external
 * links and the cover image, each saved on its own.
 */
import { solutionsApi } from '../../core/api/solutions.js';
import { escapeHtml } from '../../core/escape.js';
import { t } from '../../core/i18n.js';
import { Toast } from '../../core/toast.js';
import { attachFileDrop } from '../../editor/file-drop.js';
import { mgmtIcons, spinner } from './icons.js';

export const ID_RULE = /^[a-z][a-z0-9_]*$/;
export const CATEGORIES = [
  'general',
  'voice_ai',
  'sensing',
  'automation',
  'vision',
  'smart_building',
  'industrial_iot',
];
export const SOLUTION_TYPES = ['solution', 'technical'];
export const DIFFICULTIES = ['beginner', 'intermediate', 'advanced'];
const COVER_PATH = 'gallery/cover.png';
const IMAGE_EXTENSIONS = ['.png', '.jpg', '.jpeg', '.webp', '.gif', '.svg'];

/** The validity message of a typed id: "" for a valid or empty one. */
export const idValidityMessage = (value) => (value && !ID_RULE.test(value) ? t('management.messages.invalidId') : '');

const required = '<span class="text-danger">*</span>';
const label = (forId, key, mark = '') =>
  `<label class="form-label" for="${forId}">${escapeHtml(t(key))} ${mark}</label>`;

function select(id, name, values, current, textOf) {
  const options = values
    .map(
      (value) =>
        `<option value="${value}"${value === current ? ' selected' : ''}>${escapeHtml(textOf(value))}</option>`,
    )
    .join('');
  return `<select id="${id}" name="${name}" class="form-select">${options}</select>`;
}

function formSection(mode, source) {
  const value = (field) => escapeHtml(source?.[field] ?? '');
  const zh = (field) => escapeHtml(source?.[`${field}_i18n`]?.zh ?? '');
  const id = mode === 'edit' ? source.id : (source?.solution_id ?? '');
  return `<form id="solution-form" novalidate>
    <h4 class="mgmt-section-title">${escapeHtml(t('management.form.basicInfo'))}</h4>
    <div class="form-group">${label('solution-id', 'management.form.id', required)}
      <input type="text" id="solution-id" name="id" class="form-input" placeholder="my_solution_name" pattern="^[a-z][a-z0-9_]*$" required value="${escapeHtml(id)}"${mode === 'edit' ? ' disabled' : ''}>
      <span class="form-hint">${escapeHtml(t('management.form.idHint'))}</span></div>
    <div class="mgmt-form-grid">
      <div class="form-group">${label('solution-name', 'management.form.nameEn', required)}
        <input type="text" id="solution-name" name="name" class="form-input" required value="${value('name')}"></div>
      <div class="form-group">${label('solution-name-zh', 'management.form.nameZh')}
        <input type="text" id="solution-name-zh" name="name_i18n" class="form-input" value="${zh('name')}"></div>
      <div class="form-group">${label('solution-summary', 'management.form.summaryEn', required)}
        <textarea id="solution-summary" name="summary" class="form-textarea" rows="2" required>${value('summary')}</textarea></div>
      <div class="form-group">${label('solution-summary-zh', 'management.form.summaryZh')}
        <textarea id="solution-summary-zh" name="summary_i18n" class="form-textarea" rows="2">${zh('summary')}</textarea></div>
      <div class="form-group">${label('solution-category', 'management.form.category')}
        ${select('solution-category', 'category', CATEGORIES, source?.category ?? 'general', (v) => t(`management.categories.${v}`))}</div>
      <div class="form-group">${label('solution-type', 'management.form.solutionType')}
        ${select('solution-type', 'solution_type', SOLUTION_TYPES, source?.solution_type ?? 'solution', (v) => t(`management.form.solutionTypes.${v}`))}</div>
      <div class="form-group">${label('solution-difficulty', 'management.form.difficulty')}
        ${select('solution-difficulty', 'difficulty', DIFFICULTIES, source?.difficulty ?? 'beginner', (v) => t(`solutions.difficulty.${v}`))}</div>
      <div class="form-group">${label('solution-time', 'management.form.estimatedTime')}
        <input type="text" id="solution-time" name="estimated_time" class="form-input" placeholder="30min" value="${escapeHtml(source?.estimated_time || '30min')}"></div>
    </div>
  </form>`;
}

const tagChip = (tag) =>
  `<span class="tag mgmt-tag" data-tag="${escapeHtml(tag)}">${escapeHtml(tag)}<button type="button" class="mgmt-tag-remove" aria-label="×">×</button></span>`;

function editSections(solution, structure) {
  const intro = structure?.intro ?? {};
  const tags = Array.isArray(intro.tags) ? intro.tags : [];
  const links = intro.links ?? {};
  const cover = solution.cover_image
    ? `${t('management.form.uploaded')}: ${solution.cover_image}`
    : t('management.form.dropOrClick');
  return `<h4 class="mgmt-section-title">${escapeHtml(t('management.form.tags'))}</h4>
    <div id="tags-editor" class="mgmt-tags">${tags.map(tagChip).join('')}</div>
    <div class="flex gap-2 mb-3">
      <input type="text" id="new-tag-input" class="form-input" placeholder="${escapeHtml(t('management.form.addTag'))}">
      <button type="button" id="btn-add-tag" class="btn btn-secondary">+</button></div>
    <h4 class="mgmt-section-title">${escapeHtml(t('management.form.links'))}</h4>
    <div class="mgmt-form-grid">
      <div class="form-group"><label class="form-label" for="link-wiki">Wiki URL</label>
        <input type="url" id="link-wiki" class="form-input" placeholder="https://wiki.example.com/your-solution" value="${escapeHtml(links.wiki ?? '')}"></div>
      <div class="form-group"><label class="form-label" for="link-github">GitHub URL</label>
        <input type="url" id="link-github" class="form-input" placeholder="https://github.com/your-org/your-solution" value="${escapeHtml(links.github ?? '')}"></div>
    </div>
    <button type="button" id="btn-save-links" class="btn btn-secondary btn-sm mb-3">${escapeHtml(t('management.actions.saveLinks'))}</button>
    <h4 class="mgmt-section-title">${escapeHtml(t('management.form.files'))}</h4>
    <div class="form-group"><span class="form-label">${escapeHtml(t('management.form.coverImage'))}</span>
      <div id="cover-drop-area" class="mgmt-drop-area" tabindex="0">
        <span class="mgmt-drop-text">${escapeHtml(cover)}</span>
        <input type="file" id="cover-file-input" accept="image/*" hidden>
      </div></div>`;
}

/** The tab's markup for the mode. */
export function basicTabHtml(dialog) {
  const source = dialog.mode === 'edit' ? dialog.solution : dialog.mode === 'import' ? dialog.pkg : null;
  return (
    formSection(dialog.mode, source) + (dialog.mode === 'edit' ? editSections(dialog.solution, dialog.structure) : '')
  );
}

/** The form's fields as sent by create and update (`id` only while it is enabled). */
export function formFields(form) {
  const fields = {};
  for (const element of form.elements) {
    if (element.name && !element.disabled) fields[element.name] = element.value;
  }
  return fields;
}

async function sendTags(dialog, tags, message) {
  await solutionsApi.updateTags(dialog.solution.id, tags);
  dialog.structure.intro = { ...(dialog.structure.intro ?? {}), tags };
  Toast.success(t(message));
}

async function addTag(pane, dialog) {
  const input = pane.querySelector('#new-tag-input');
  const tag = input.value.trim().toLowerCase();
  if (!tag) return;
  const tags = [...(dialog.structure?.intro?.tags ?? [])];
  if (tags.includes(tag)) {
    Toast.error(t('management.messages.tagExists'));
    return;
  }
  try {
    await sendTags(dialog, [...tags, tag], 'management.messages.tagAdded');
    pane.querySelector('#tags-editor').insertAdjacentHTML('beforeend', tagChip(tag));
    input.value = '';
  } catch (error) {
    Toast.error(error.message);
  }
}

async function removeTag(chip, dialog) {
  const tag = chip.dataset.tag;
  try {
    await sendTags(
      dialog,
      (dialog.structure?.intro?.tags ?? []).filter((item) => item !== tag),
      'management.messages.tagRemoved',
    );
    chip.remove();
  } catch (error) {
    Toast.error(error.message);
  }
}

async function saveLinks(pane, dialog) {
  const links = {
    wiki: pane.querySelector('#link-wiki').value.trim(),
    github: pane.querySelector('#link-github').value.trim(),
  };
  try {
    await solutionsApi.updateLinks(dialog.solution.id, links);
    Toast.success(t('management.messages.linksSaved'));
  } catch (error) {
    Toast.error(error.message);
  }
}

async function uploadCover(area, dialog, file) {
  const text = area.querySelector('.mgmt-drop-text');
  const before = text.innerHTML;
  area.classList.add('uploading');
  text.innerHTML = `${spinner} ${escapeHtml(t('common.loading'))}`;
  try {
    await solutionsApi.uploadAsset(dialog.solution.id, file, COVER_PATH, 'intro.cover_image');
    text.innerHTML = `${mgmtIcons.check} ${escapeHtml(`${t('management.form.uploaded')}: ${file.name}`)}`;
    Toast.success(t('management.messages.uploadSuccess'));
  } catch (error) {
    text.innerHTML = before;
    Toast.error(`${t('management.messages.uploadError')}: ${error.message}`);
  } finally {
    area.classList.remove('uploading');
  }
}

function attachCover(pane, dialog) {
  const area = pane.querySelector('#cover-drop-area');
  const input = pane.querySelector('#cover-file-input');
  if (!area || !input) return;
  area.addEventListener('click', () => input.click());
  input.addEventListener('change', () => {
    if (input.files[0]) uploadCover(area, dialog, input.files[0]);
    input.value = '';
  });
  area.addEventListener('dragenter', () => area.classList.add('drag-over'));
  area.addEventListener('dragover', () => area.classList.add('drag-over'));
  area.addEventListener('dragleave', () => area.classList.remove('drag-over'));
  area.addEventListener('drop', () => area.classList.remove('drag-over'));
  dialog.cleanups.push(
    attachFileDrop(area, ({ files }) => uploadCover(area, dialog, files[0]), { accept: IMAGE_EXTENSIONS }),
  );
}

/** Wires the tab's controls; called once after the dialog is drawn. */
export function attachBasicTab(pane, dialog) {
  const idField = pane.querySelector('#solution-id');
  if (dialog.mode !== 'edit') {
    idField.addEventListener('input', () => idField.setCustomValidity(idValidityMessage(idField.value)));
    return;
  }
  pane.querySelector('#btn-add-tag').addEventListener('click', () => addTag(pane, dialog));
  pane.querySelector('#new-tag-input').addEventListener('keydown', (event) => {
    if (event.key === 'Enter') {
      event.preventDefault();
      addTag(pane, dialog);
    }
  });
  pane.querySelector('#tags-editor').addEventListener('click', (event) => {
    const chip = event.target.closest('.mgmt-tag-remove')?.closest('[data-tag]');
    if (chip) removeTag(chip, dialog);
  });
  pane.querySelector('#btn-save-links').addEventListener('click', () => saveLinks(pane, dialog));
  attachCover(pane, dialog);
}
