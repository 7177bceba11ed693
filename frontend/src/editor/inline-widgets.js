/**
 * Small in-place editors for single values of the detail page: a text (one line or
 * several), a choice, and the tag list. Their patches go to the solution's debounced YAML
 * saver.
 */
import { promptDialog } from '../core/dialogs.js';
import { escapeHtml } from '../core/escape.js';

/**
 * @param {HTMLElement} element
 * @param {{patchBuilder: (text: string) => object, save: (patch: object) => void, multiline?: boolean}} options
 * @returns {() => void} unmount
 */
export function InlineTextEditor(element, { patchBuilder, save, multiline = false }) {
  element.classList.add('editor-inline');
  const onClick = () => {
    if (element.querySelector('input, textarea')) return;
    const before = element.textContent.trim();
    const field = document.createElement(multiline ? 'textarea' : 'input');
    field.className = 'editor-inline-input';
    field.value = before;
    element.replaceChildren(field);
    field.focus();
    field.select();
    let cancelled = false;
    field.addEventListener('keydown', (event) => {
      if (event.key === 'Escape') {
        cancelled = true;
        field.blur();
      } else if (event.key === 'Enter' && !multiline) {
        event.preventDefault();
        field.blur();
      }
    });
    field.addEventListener(
      'blur',
      () => {
        const text = cancelled ? before : field.value;
        element.textContent = text;
        if (!cancelled && text !== before) save(patchBuilder(text));
      },
      { once: true },
    );
  };
  element.addEventListener('click', onClick);
  return () => {
    element.removeEventListener('click', onClick);
    element.classList.remove('editor-inline');
  };
}

/**
 * @param {HTMLElement} element carries the current value in `data-value`
 * @param {{options: {value: string, label: string}[], patchBuilder: (value: string) => object, save: (patch: object) => void}} options
 */
export function InlineSelectEditor(element, { options, patchBuilder, save }) {
  element.classList.add('editor-inline');
  const onClick = () => {
    if (element.querySelector('select')) return;
    const current = element.dataset.value ?? element.textContent.trim();
    const select = document.createElement('select');
    select.className = 'editor-inline-input';
    select.innerHTML = options
      .map((option) => `<option value="${escapeHtml(option.value)}">${escapeHtml(option.label)}</option>`)
      .join('');
    select.value = current;
    element.replaceChildren(select);
    select.focus();
    let done = false;
    const finish = () => {
      if (done) return;
      done = true;
      const value = select.value;
      element.dataset.value = value;
      element.textContent = options.find((option) => option.value === value)?.label ?? value;
      save(patchBuilder(value));
    };
    select.addEventListener('change', finish);
    select.addEventListener('blur', finish);
  };
  element.addEventListener('click', onClick);
  return () => {
    element.removeEventListener('click', onClick);
    element.classList.remove('editor-inline');
  };
}

/**
 * @param {HTMLElement} container `.tags-container`
 * @param {{initialTags: string[], save: (tags: string[]) => void}} options
 */
export function TagEditor(container, { initialTags, save }) {
  const tags = [...(initialTags ?? [])];
  const draw = (editing) => {
    container.innerHTML =
      tags
        .map(
          (tag, index) =>
            `<span class="tag-chip">${escapeHtml(tag)}${
              editing
                ? `<button type="button" class="tag-chip-remove" data-index="${index}" title="删除标签">×</button>`
                : ''
            }</span>`,
        )
        .join('') + (editing ? '<button type="button" class="tag-add">+ 添加标签</button>' : '');
  };
  const onClick = async (event) => {
    const target = event.target instanceof Element ? event.target : null;
    const remove = target?.closest('.tag-chip-remove');
    if (remove) {
      tags.splice(Number(remove.dataset.index), 1);
    } else if (target?.closest('.tag-add')) {
      const text = (await promptDialog('标签'))?.trim();
      if (!text || tags.includes(text)) return;
      tags.push(text);
    } else {
      return;
    }
    draw(true);
    save([...tags]);
  };
  draw(true);
  container.addEventListener('click', onClick);
  return () => {
    container.removeEventListener('click', onClick);
    draw(false);
  };
}
