/**
 * The content editor on the solution detail page: the enter button, the top bar while
 * editing, editable Markdown blocks and the inline widgets. Every text is saved in the
 * author's language (see localized-fields.js); YAML patches of the inline fields share one
 * debounced saver per solution, which merges patches sent within its window.
 */
import { devicesApi, resolveAssetUrl } from '../core/api.js';
import { getState, subscribe, togglePreview } from '../core/editor-state.js';
import { escapeHtml } from '../core/escape.js';
import { i18n } from '../core/i18n.js';
import { Toast } from '../core/toast.js';
import { ArrayEditor } from './array-editor.js';
import { debouncedSaver, mergePatches } from './debounce.js';
import { DeviceGroupEditor } from './device-group-editor.js';
import { editorApi } from './editor-api.js';
import { pickAndUpload, pickFiles, uploadMany } from './image-upload.js';
import { InlineSelectEditor, InlineTextEditor, TagEditor } from './inline-widgets.js';
import { descriptionFile, editingValue, localizedTextPatch } from './localized-fields.js';
import { mountMarkdownEditor, solutionRelative } from './markdown-editor.js';
import { discardSession, enterSession, exitSession, exportSession } from './session.js';

/** The level-2 sections the detail page shows outside the main description block. */
export const SECTIONS_OUTSIDE_MAIN_TEXT = ['使用须知', 'Usage Notes', '方案对比', 'Deployment Comparison'];

const DIFFICULTIES = ['beginner', 'intermediate', 'advanced'];
const DIFFICULTY_LABELS = {
  zh: { beginner: '初级', intermediate: '中级', advanced: '高级' },
  other: { beginner: 'Beginner', intermediate: 'Intermediate', advanced: 'Advanced' },
};

const yamlSavers = new Map();
/** @returns {Function} the solution's shared, merging YAML saver */
export function yamlSaver(solutionId) {
  if (!yamlSavers.has(solutionId)) {
    yamlSavers.set(
      solutionId,
      debouncedSaver((patch) => editorApi.patchYaml(solutionId, patch), { merge: mergePatches }),
    );
  }
  return yamlSavers.get(solutionId);
}

/** Sets a text of an array item in the author's language, keeping the other language. */
export function setLocalized(item, field, value, locale) {
  const mapKey = `${field}_i18n`;
  if (locale === 'en') {
    item[field] = value;
    if (item[mapKey]) item[mapKey] = { ...item[mapKey], en: value };
  } else {
    item[mapKey] = { ...(item[mapKey] ?? {}), [locale]: value };
  }
}

/** The localized text fields of an item as a patch: no plain field outside English. */
function localizedPart(item, fields, locale) {
  const part = {};
  for (const field of fields) {
    if (locale === 'en' && item[field] !== undefined) part[field] = item[field];
    if (item[`${field}_i18n`]) part[`${field}_i18n`] = item[`${field}_i18n`];
  }
  return part;
}

const labelFor = (label, locale) => (locale === 'en' ? label : `${label} (${locale})`);
const localizedField = (key, label, locale) => ({
  key,
  label: labelFor(label, locale),
  get: (item) => editingValue(item, key, locale),
  set: (item, value) => setLocalized(item, key, value, locale),
});

function sectionHeading(container, title) {
  const section = container.closest('section');
  if (!section) return () => {};
  section.hidden = false;
  const heading = document.createElement('h3');
  heading.className = 'section-title editor-array-heading';
  heading.innerHTML = `<span class="badge editor-badge">编辑</span> ${escapeHtml(title)}`;
  section.prepend(heading);
  return () => {
    heading.remove();
    section.hidden = true;
  };
}

function galleryEditor(root, solution, locale) {
  const container = root.querySelector('.gallery-container');
  if (!container) return () => {};
  const removeHeading = sectionHeading(container, '图库 / Gallery（对应顶部轮播图）');
  const initialItems = (solution.gallery ?? solution.intro?.gallery ?? []).map((item) => ({
    ...item,
    src: solutionRelative(item.src),
  }));
  const unmount = ArrayEditor(container, {
    initialItems,
    solutionId: solution.id,
    fieldSchema: [
      { key: 'src', label: '图片', type: 'image', dir: 'intro/gallery' },
      localizedField('caption', 'Caption', locale),
    ],
    onChange: (items) => ({
      intro: {
        gallery: items.map((item) => ({
          src: item.src,
          type: item.type ?? 'image',
          ...localizedPart(item, ['caption'], locale),
        })),
      },
    }),
    allowReorder: true,
    allowAdd: true,
    allowDelete: true,
    addLabel: '+ 添加图片（可多选，也可拖拽文件到此区域）',
    onAdd: async () => {
      const paths = await uploadMany(solution.id, await pickFiles({ multiple: true }), 'intro/gallery');
      return paths.map((src) => ({ type: 'image', src }));
    },
    acceptDrop: { targetDir: 'intro/gallery', buildItem: (src) => ({ type: 'image', src }) },
  });
  return () => {
    unmount();
    removeHeading();
  };
}

/** Device groups as solution.yaml keeps them: English `name`, Chinese in `name_i18n`. */
function groupsForPatch(groups) {
  return groups.map((group) => {
    const kept = { id: group.id, name: group.name ?? '', type: group.type };
    if (group.name_i18n?.zh !== undefined) kept.name_i18n = { zh: group.name_i18n.zh };
    if (group.required !== undefined) kept.required = group.required;
    kept.options = (group.options ?? []).map((option) => ({ device_ref: option.device_ref }));
    if (group.default) kept.default = group.default;
    return kept;
  });
}

/** The "设备配置" blocks under the preset cards, one per preset with device groups. */
function deviceGroupBlocks(container, presets, onGroups) {
  const holder = document.createElement('div');
  holder.className = 'editor-device-groups';
  container.after(holder);
  const unmounts = [];
  devicesApi
    .getCatalog()
    .catch((error) => {
      console.error('[Editor] device catalog:', error);
      return [];
    })
    .then((catalog) => {
      for (const preset of presets.filter((item) => item.device_groups?.length)) {
        const block = document.createElement('div');
        block.className = 'editor-array-card';
        block.innerHTML = `<h4>设备配置 · ${escapeHtml(preset.id)}</h4><div></div>`;
        holder.append(block);
        // The API answers names in the page's language; the editor edits the English one.
        const initialGroups = preset.device_groups.map((group) => ({
          ...group,
          name: group.name_i18n?.en ?? group.name,
        }));
        unmounts.push(
          DeviceGroupEditor(block.lastElementChild, {
            initialGroups,
            catalog: Array.isArray(catalog) ? catalog : [],
            onChange: (groups) => onGroups(preset.id, groups),
          }),
        );
      }
    });
  return () => {
    unmounts.forEach((unmount) => unmount());
    holder.remove();
  };
}

function presetsEditor(root, solution, locale) {
  const presets = solution.presets ?? solution.intro?.presets ?? [];
  const container = root.querySelector('.presets-container');
  if (!container || presets.length === 0) return () => {};
  const removeHeading = sectionHeading(container, '方案预设 / Presets（文案和架构图，设备配置由开发人员维护）');
  const texts = ['name', 'description', 'badge'];
  const editedGroups = new Map();
  const unmount = ArrayEditor(container, {
    initialItems: presets.map((preset) => ({
      ...preset,
      architecture_image: solutionRelative(preset.architecture_image),
    })),
    solutionId: solution.id,
    fieldSchema: [
      localizedField('name', 'Name', locale),
      localizedField('description', 'Description', locale),
      localizedField('badge', 'Badge', locale),
      { key: 'architecture_image', label: '架构图', type: 'image', dir: 'gallery' },
    ],
    // Device groups go only once edited: the backend keeps what a patch does not name.
    onChange: (items) => ({
      intro: {
        presets: items.map((item) => ({
          id: item.id,
          ...localizedPart(item, texts, locale),
          ...(item.architecture_image ? { architecture_image: item.architecture_image } : {}),
          ...(editedGroups.has(item.id) ? { device_groups: groupsForPatch(editedGroups.get(item.id)) } : {}),
        })),
      },
    }),
  });
  const unmountGroups = deviceGroupBlocks(container, presets, (presetId, groups) => {
    editedGroups.set(presetId, groups);
    unmount.save(unmount.items);
  });
  return () => {
    unmountGroups();
    unmount();
    removeHeading();
  };
}

function partnersEditor(root, solution, locale) {
  const container = root.querySelector('.partners-container');
  if (!container) return () => {};
  const removeHeading = sectionHeading(container, '部署合作伙伴 / Partners');
  const unmount = ArrayEditor(container, {
    initialItems: solution.partners ?? solution.intro?.partners ?? [],
    solutionId: solution.id,
    fieldSchema: [localizedField('name', 'Name', locale), { key: 'contact', label: 'Contact' }],
    onChange: (items) => ({
      intro: {
        partners: items.map((item) => ({
          ...(item.id ? { id: item.id } : {}),
          ...localizedPart(item, ['name'], locale),
          ...(item.contact !== undefined ? { contact: item.contact } : {}),
        })),
      },
    }),
  });
  return () => {
    unmount();
    removeHeading();
  };
}

function coverButton(root, solution) {
  const carousel = root.querySelector('.hero-carousel');
  if (!carousel) return () => {};
  const button = document.createElement('button');
  button.type = 'button';
  button.className = 'editor-cover-replace-btn btn btn-secondary btn-sm';
  button.textContent = '✎ 替换封面';
  button.addEventListener('click', async (event) => {
    event.stopPropagation();
    try {
      const path = await pickAndUpload(solution.id, 'intro');
      if (!path) return;
      const response = await editorApi.patchYamlNow(solution.id, { intro: { cover_image: path } });
      if (!response.ok) {
        Toast.error(`封面保存失败: ${response.status}`);
        return;
      }
      const first = carousel.querySelector('img');
      if (first) first.src = `${resolveAssetUrl(solution.id, path)}?t=${Date.now()}`;
      Toast.success('封面已替换');
    } catch (error) {
      Toast.error(`封面保存失败: ${error?.message ?? error}`);
    }
  });
  carousel.append(button);
  return () => button.remove();
}

function inlineWidgets(root, solution, locale) {
  const save = yamlSaver(solution.id);
  const unmounts = [];
  const at = (selector, mount) => {
    const element = root.querySelector(selector);
    if (element) unmounts.push(mount(element));
  };
  at('.solution-title', (element) =>
    InlineTextEditor(element, {
      save,
      patchBuilder: (text) => localizedTextPatch('name', text, locale, solution.name_i18n),
    }),
  );
  at('.solution-summary', (element) =>
    InlineTextEditor(element, {
      save,
      multiline: true,
      patchBuilder: (text) => ({
        intro: localizedTextPatch('summary', text, locale, solution.intro?.summary_i18n ?? solution.summary_i18n),
      }),
    }),
  );
  const labels = locale === 'zh' ? DIFFICULTY_LABELS.zh : DIFFICULTY_LABELS.other;
  at('[data-field="difficulty"]', (element) =>
    InlineSelectEditor(element, {
      save,
      options: DIFFICULTIES.map((value) => ({ value, label: labels[value] })),
      patchBuilder: (difficulty) => ({ intro: { stats: { difficulty } } }),
    }),
  );
  at('[data-field="estimated_time"]', (element) =>
    InlineTextEditor(element, {
      save,
      patchBuilder: (text) => ({
        intro: { stats: localizedTextPatch('estimated_time', text, locale, solution.stats?.estimated_time_i18n) },
      }),
    }),
  );
  at('.tags-container', (element) =>
    TagEditor(element, {
      initialTags: solution.tags ?? [],
      // Tags of another language go to that language's list, never over the English one.
      save: (tags) => save({ intro: locale === 'en' ? { tags } : { tags_i18n: { [locale]: tags } } }),
    }),
  );
  unmounts.push(galleryEditor(root, solution, locale));
  unmounts.push(presetsEditor(root, solution, locale));
  unmounts.push(partnersEditor(root, solution, locale));
  unmounts.push(coverButton(root, solution));
  return () => unmounts.reverse().forEach((unmount) => unmount());
}

function topBar(root, solution, state, locale) {
  const bar = document.createElement('div');
  bar.id = 'editor-top-bar';
  bar.className = 'editor-top-bar';
  bar.innerHTML = `
    <span class="editor-top-bar-text">${escapeHtml(`编辑中: ${solution.id}  ·  撰写语言: ${locale === 'en' ? 'English' : locale}`)}</span>
    <button type="button" class="btn btn-secondary btn-sm" data-editor-action="preview">${state.preview ? '退出预览' : '预览'}</button>
    <button type="button" class="btn btn-secondary btn-sm" data-editor-action="export">导出 zip</button>
    <button type="button" class="btn btn-secondary btn-sm" data-editor-action="exit" title="保留已编辑内容，关闭编辑器 UI">退出编辑</button>
    <button type="button" class="btn btn-sm editor-discard-btn" data-editor-action="discard">放弃修改</button>`;
  bar.addEventListener('click', (event) => {
    const action =
      event.target instanceof Element ? event.target.closest('[data-editor-action]')?.dataset.editorAction : null;
    if (action === 'preview') togglePreview();
    else if (action === 'export') exportSession(solution.id);
    else if (action === 'exit') exitSession();
    else if (action === 'discard') discardSession(solution.id).catch((error) => console.error(error));
  });
  const intro = root.querySelector('.solution-intro');
  if (intro) intro.before(bar);
  else root.prepend(bar);
  return bar;
}

function enterButton(root, solution) {
  const header =
    root.querySelector('#solution-sticky-header .solution-sticky-header-inner') ??
    root.querySelector('#solution-sticky-header');
  if (!header) return null;
  const button = document.createElement('button');
  button.type = 'button';
  button.id = 'editor-enter-btn';
  button.className = 'btn btn-secondary btn-sm editor-enter-btn';
  button.textContent = '编辑';
  button.addEventListener('click', () => enterSession(solution.id).catch((error) => console.error(error)));
  header.append(button);
  return button;
}

/**
 * @param {{solution: object, root: HTMLElement}} context
 * @returns {() => void} unmounts everything
 */
export function mountSolutionEditor({ solution, root }) {
  const locale = i18n.locale;
  const button = enterButton(root, solution);
  let unmountEditing = () => {};
  const redraw = (state) => {
    unmountEditing();
    unmountEditing = () => {};
    root.querySelector('#editor-top-bar')?.remove();
    const mine = state.active && state.solutionId === solution.id;
    if (button) button.hidden = mine;
    if (!mine) return;
    topBar(root, solution, state, locale);
    if (state.preview) return;
    const blocks = [...root.querySelectorAll('.markdown-content-intro')].map((container) =>
      mountMarkdownEditor({
        container,
        solutionId: solution.id,
        relFile: descriptionFile(solution, locale),
        section: { outside: SECTIONS_OUTSIDE_MAIN_TEXT },
      }),
    );
    const widgets = inlineWidgets(root, solution, locale);
    unmountEditing = () => {
      widgets();
      blocks.forEach((unmount) => unmount());
    };
  };
  const unsubscribe = subscribe(redraw);
  redraw(getState());
  return () => {
    unsubscribe();
    unmountEditing();
    root.querySelector('#editor-top-bar')?.remove();
    button?.remove();
  };
}
