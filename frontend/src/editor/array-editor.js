/**
 * Editor of a list of items (gallery, presets, partners): one card per item with a row per
 * field. The whole list is saved (debounced) as a patch built by `onChange`; the backend
 * merges it item by item.
 */
import { resolveAssetUrl } from '../core/api.js';
import { escapeHtml } from '../core/escape.js';
import { attachFileDrop } from './file-drop.js';
import { debouncedSaver } from './debounce.js';
import { editorApi } from './editor-api.js';
import { DROP_EXTENSIONS, pickAndUpload, uploadMany } from './image-upload.js';

const thumbnail = (solutionId, value) => (/^(https?:|\/)/.test(value) ? value : resolveAssetUrl(solutionId, value));

const isImageFile = (file) =>
  file.type ? file.type.startsWith('image/') : DROP_EXTENSIONS.some((ext) => file.name.toLowerCase().endsWith(ext));

/**
 * @param {HTMLElement} container
 * @param {{initialItems: object[], solutionId: string, fieldSchema: {key: string, label: string, type?: string, dir?: string,
 *   get?: (item: object) => string, set?: (item: object, value: string) => void}[], onChange: (items: object[]) => object,
 *   renderStaticItem?: (item: object) => string, addLabel?: string, onAdd?: () => object, allowReorder?: boolean,
 *   allowAdd?: boolean, allowDelete?: boolean, acceptDrop?: {targetDir: string, buildItem: (path: string) => object}}} options
 * @returns {(() => void) & {items: object[], save: Function}}
 */
export function ArrayEditor(container, options) {
  const { solutionId, fieldSchema, onChange, renderStaticItem, allowReorder, allowAdd, allowDelete, acceptDrop } =
    options;
  const items = structuredClone(options.initialItems ?? []);
  const save = debouncedSaver((list) => editorApi.patchYaml(solutionId, onChange(list)));
  const valueOf = (item, field) => (field.get ? field.get(item) : (item[field.key] ?? ''));
  const setValue = (item, field, value) => (field.set ? field.set(item, value) : (item[field.key] = value));

  const fieldRow = (item, field, index) => {
    const value = valueOf(item, field);
    const control =
      field.type === 'image'
        ? `${value ? `<img class="editor-array-thumb" src="${escapeHtml(thumbnail(solutionId, value))}" alt="">` : ''}
           <button type="button" class="btn btn-secondary btn-sm" data-action="image" data-index="${index}" data-key="${field.key}">${value ? '替换图片' : '添加图片'}</button>`
        : `<input class="editor-inline-input" type="${field.type === 'url' ? 'url' : 'text'}" data-index="${index}" data-key="${field.key}" value="${escapeHtml(value)}">`;
    return `<div class="editor-array-row"><label>${escapeHtml(field.label)}</label>${control}</div>`;
  };
  const card = (item, index) => {
    const actions = [
      allowReorder
        ? `<button type="button" data-action="up" data-index="${index}" title="上移" ${index === 0 ? 'disabled' : ''}>↑</button>`
        : '',
      allowReorder
        ? `<button type="button" data-action="down" data-index="${index}" title="下移" ${index === items.length - 1 ? 'disabled' : ''}>↓</button>`
        : '',
      allowDelete ? `<button type="button" data-action="delete" data-index="${index}">删除</button>` : '',
    ].join('');
    return `<div class="editor-array-card">${fieldSchema.map((field) => fieldRow(item, field, index)).join('')}<div class="editor-array-actions">${actions}</div></div>`;
  };
  const draw = () => {
    container.innerHTML =
      items.map(card).join('') +
      (allowAdd
        ? `<button type="button" class="editor-array-add btn btn-secondary btn-sm">${escapeHtml(options.addLabel ?? '+ 添加')}</button>`
        : '');
  };
  const changed = () => {
    draw();
    save(items);
  };
  const fieldOf = (key) => fieldSchema.find((field) => field.key === key);

  const onInput = (event) => {
    const input = event.target;
    if (!(input instanceof HTMLInputElement) || input.dataset.index === undefined) return;
    setValue(items[Number(input.dataset.index)], fieldOf(input.dataset.key), input.value);
    save(items);
  };
  const onClick = async (event) => {
    const button = event.target instanceof Element ? event.target.closest('button') : null;
    if (!button || !container.contains(button)) return;
    if (button.classList.contains('editor-array-add')) {
      const added = options.onAdd ? await options.onAdd() : {};
      if (Array.isArray(added)) items.push(...added);
      else if (added) items.push(added);
      return changed();
    }
    const index = Number(button.dataset.index);
    const action = button.dataset.action;
    if (action === 'up' || action === 'down') {
      const other = action === 'up' ? index - 1 : index + 1;
      [items[index], items[other]] = [items[other], items[index]];
    } else if (action === 'delete') {
      items.splice(index, 1);
    } else if (action === 'image') {
      const field = fieldOf(button.dataset.key);
      const path = await pickAndUpload(solutionId, field.dir ?? 'intro/gallery');
      if (!path) return;
      setValue(items[index], field, path);
    } else {
      return;
    }
    changed();
  };

  let detachDrop = () => {};
  if (acceptDrop) {
    const onDragOver = () => container.classList.add('editor-array-drop-active');
    const onDragEnd = () => container.classList.remove('editor-array-drop-active');
    container.addEventListener('dragover', onDragOver);
    container.addEventListener('dragleave', onDragEnd);
    container.addEventListener('drop', onDragEnd);
    const detach = attachFileDrop(
      container,
      async ({ files }) => {
        const images = files.filter(isImageFile);
        const paths = await uploadMany(solutionId, images, acceptDrop.targetDir, 'drop upload failed');
        if (paths.length === 0) return;
        items.push(...paths.map(acceptDrop.buildItem));
        changed();
      },
      { accept: DROP_EXTENSIONS },
    );
    detachDrop = () => {
      detach();
      container.removeEventListener('dragover', onDragOver);
      container.removeEventListener('dragleave', onDragEnd);
      container.removeEventListener('drop', onDragEnd);
    };
  }

  draw();
  container.addEventListener('input', onInput);
  container.addEventListener('click', onClick);
  const unmount = () => {
    detachDrop();
    container.removeEventListener('input', onInput);
    container.removeEventListener('click', onClick);
    container.innerHTML = renderStaticItem ? items.map(renderStaticItem).join('') : '';
  };
  unmount.items = items;
  unmount.save = save;
  return unmount;
}
