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
import { categoryText } from './table-view.js';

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
// The estimated time of a new solution in each content language (data, not interface text).
const DEFAULT_TIME = { en: '30min', zh: '30分钟' };
const IMAGE_EXTENSIONS = ['.png', '.jpg', '.jpeg', '.webp', '.gif', '.svg'];

/** The validity message of a typed id: "" for a valid or empty one. */
export const idValidityMessage = (value) => (value && !ID_RULE.test(value) ? t('management.messages.invalidId') : '');

const required = '<span class="text-danger">*</span>';
const label = (forId, key, mark = '') =>
  `<label class="form-label" for="${forId}">${escapeHtml(t(key))} ${mark}</label>`;

function select(id, name, values, current, textOf) {
  // A value outside the vocabulary (a category the tables know, an older manifest) stays
  // selectable, so that saving the form never changes it silently.
  const offered = !current || values.includes(current) ? values : [...values, current];
  const options = offered
    .map(
      (value) =>
        `<option value="${escapeHtml(value)}"${value === current ? ' selected' : ''}>${escapeHtml(textOf(value))}</option>`,
    )
    .join('');
  return `<select id="${id}" name="${name}" class="form-select">${options}</select>`;
}

/**
 * The English and Chinese texts of a bilingual field of a list row or package. A row
 * loaded in Chinese carries the Chinese text in `field` itself, so the English text is
 * read from `{field}_i18n.en` whenever that map exists.
 */
export function bilingualText(source, field) {
  const i18n = source?.[`${field}_i18n`];
  const map = i18n !== null && typeof i18n === 'object' ? i18n : null;
  return { en: String(map?.en ?? source?.[field] ?? ''), zh: String(map?.zh ?? '') };
}

function formSection(mode, source) {
  const texts = (field) => {
    const both = bilingualText(source, field);
    return { en: escapeHtml(both.en), zh: escapeHtml(both.zh) };
  };
  const name = texts('name');
  const summary = texts('summary');
  const time = source ? bilingualText(source, 'estimated_time') : DEFAULT_TIME;
  const timeEn = escapeHtml(time.en || DEFAULT_TIME.en);
  const timeZh = escapeHtml(time.zh);
  const id = mode === 'edit' ? source.id : (source?.solution_id ?? '');
  return `<form id="solution-form" novalidate>
    <h4 class="mgmt-section-title">${escapeHtml(t('management.form.basicInfo'))}</h4>
    <div class="form-group">${label('solution-id', 'management.form.id', required)}
      <input type="text" id="solution-id" name="id" class="form-input" placeholder="my_solution_name" pattern="^[a-z][a-z0-9_]*$" required value="${escapeHtml(id)}"${mode === 'edit' ? ' disabled' : ''}>
      <span class="form-hint">${escapeHtml(t('management.form.idHint'))}</span></div>
    <div class="mgmt-form-grid">
      <div class="form-group">${label('solution-name', 'management.form.nameEn', required)}
        <input type="text" id="solution-name" name="name" class="form-input" required value="${name.en}"></div>
      <div class="form-group">${label('solution-name-zh', 'management.form.nameZh')}
        <input type="text" id="solution-name-zh" name="name_i18n" class="form-input" value="${name.zh}"></div>
      <div class="form-group">${label('solution-summary', 'management.form.summaryEn', required)}
        <textarea id="solution-summary" name="summary" class="form-textarea" rows="2" required>${summary.en}</textarea></div>
      <div class="form-group">${label('solution-summary-zh', 'management.form.summaryZh')}
        <textarea id="solution-summary-zh" name="summary_i18n" class="form-textarea" rows="2">${summary.zh}</textarea></div>
      <div class="form-group">${label('solution-category', 'management.form.category')}
        ${select('solution-category', 'category', CATEGORIES, source?.category ?? 'general', categoryText)}</div>
      <div class="form-group">${label('solution-type', 'management.form.solutionType')}
        ${select('solution-type', 'solution_type', SOLUTION_TYPES, source?.solution_type ?? 'solution', (v) => t(`management.form.solutionTypes.${v}`))}</div>
      <div class="form-group">${label('solution-difficulty', 'management.form.difficulty')}
        ${select('solution-difficulty', 'difficulty', DIFFICULTIES, source?.difficulty ?? 'beginner', (v) => t(`solutions.difficulty.${v}`))}</div>
      <div class="form-group">${label('solution-time', 'management.form.estimatedTime')}
        <input type="text" id="solution-time" name="estimated_time" class="form-input" placeholder="${DEFAULT_TIME.en}" value="${timeEn}"></div>
      <div class="form-group">${label('solution-time-zh', 'management.form.estimatedTimeZh')}
        <input type="text" id="solution-time-zh" name="estimated_time_i18n" class="form-input" placeholder="${DEFAULT_TIME.zh}" value="${timeZh}"></div>
    </div>
  </form>`;
}

const tagChip = (tag) =>
  `<span class="tag mgmt-tag" data-tag="${escapeHtml(tag)}">${escapeHtml(tag)}<button type="button" class="mgmt-tag-remove" aria-label="×">×</button></span>`;

const TAG_LANGS = ['en', 'zh'];
// Element ids of each language's tag editor; the English ones are the historical names.
const tagIds = (lang) => {
  const suffix = lang === 'en' ? '' : `-${lang}`;
  return { list: `tags-editor${suffix}`, input: `new-tag-input${suffix}`, add: `btn-add-tag${suffix}` };
};

/** The English and Chinese tag lists of a structure's `intro` (`tags_zh` or `tags_i18n.zh`). */
export function tagLists(intro) {
  const list = (value) => (Array.isArray(value) ? value.map(String) : []);
  return { en: list(intro?.tags), zh: list(intro?.tags_zh ?? intro?.tags_i18n?.zh) };
}

/**
 * The body of a tag update: an English edit sends the plain English list (the Chinese
 * tags stay as they are); a Chinese edit sends both lists as `{en, zh}`.
 */
export function tagUpdateBody(lang, lists) {
  return lang === 'en' ? lists.en : { en: lists.en, zh: lists.zh };
}

function tagEditor(lang, tags) {
  const ids = tagIds(lang);
  const labelKey = lang === 'en' ? 'management.form.tagsEn' : 'management.form.tagsZh';
  return `<span class="form-label">${escapeHtml(t(labelKey))}</span>
    <div id="${ids.list}" class="mgmt-tags" data-tag-lang="${lang}">${tags.map(tagChip).join('')}</div>
    <div class="flex gap-2 mb-3">
      <input type="text" id="${ids.input}" class="form-input" placeholder="${escapeHtml(t('management.form.addTag'))}">
      <button type="button" id="${ids.add}" class="btn btn-secondary">+</button></div>`;
}

function editSections(solution, structure) {
  const intro = structure?.intro ?? {};
  const tags = tagLists(intro);
  const links = intro.links ?? {};
  const cover = solution.cover_image
    ? `${t('management.form.uploaded')}: ${solution.cover_image}`
    : t('management.form.dropOrClick');
  return `<h4 class="mgmt-section-title">${escapeHtml(t('management.form.tags'))}</h4>
    ${TAG_LANGS.map((lang) => tagEditor(lang, tags[lang])).join('')}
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

async function sendTags(dialog, lang, tags, message) {
  const intro = dialog.structure?.intro ?? {};
  const lists = { ...tagLists(intro), [lang]: tags };
  await solutionsApi.updateTags(dialog.solution.id, tagUpdateBody(lang, lists));
  const next = { ...intro, tags: lists.en, tags_zh: lists.zh };
  delete next.tags_i18n;
  dialog.structure.intro = next;
  Toast.success(t(message));
}

async function addTag(pane, dialog, lang) {
  const ids = tagIds(lang);
  const input = pane.querySelector(`#${ids.input}`);
  const tag = input.value.trim().toLowerCase();
  if (!tag) return;
  const tags = tagLists(dialog.structure?.intro)[lang];
  if (tags.includes(tag)) {
    Toast.error(t('management.messages.tagExists'));
    return;
  }
  try {
    await sendTags(dialog, lang, [...tags, tag], 'management.messages.tagAdded');
    pane.querySelector(`#${ids.list}`).insertAdjacentHTML('beforeend', tagChip(tag));
    input.value = '';
  } catch (error) {
    Toast.error(error.message);
  }
}

async function removeTag(chip, dialog, lang) {
  const tag = chip.dataset.tag;
  try {
    const tags = tagLists(dialog.structure?.intro)[lang].filter((item) => item !== tag);
    await sendTags(dialog, lang, tags, 'management.messages.tagRemoved');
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
  for (const lang of TAG_LANGS) {
    const ids = tagIds(lang);
    pane.querySelector(`#${ids.add}`).addEventListener('click', () => addTag(pane, dialog, lang));
    pane.querySelector(`#${ids.input}`).addEventListener('keydown', (event) => {
      if (event.key === 'Enter') {
        event.preventDefault();
        addTag(pane, dialog, lang);
      }
    });
    pane.querySelector(`#${ids.list}`).addEventListener('click', (event) => {
      const chip = event.target.closest('.mgmt-tag-remove')?.closest('[data-tag]');
      if (chip) removeTag(chip, dialog, lang);
    });
  }
  pane.querySelector('#btn-save-links').addEventListener('click', () => saveLinks(pane, dialog));
  attachCover(pane, dialog);
}
