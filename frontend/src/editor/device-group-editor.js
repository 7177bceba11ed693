/**
 * Editor of a preset's device groups: names in both languages, single or multiple choice,
 * required, the devices to choose from and the default device. Every change hands the
 * whole list to `onChange`.
 */
import { escapeHtml } from '../core/escape.js';

const catalogName = (catalog, ref) => {
  const device = catalog.find((entry) => entry.id === ref);
  return device?.name_i18n?.zh || device?.name || ref;
};

/** Removes an option; a removed default passes to the first remaining option, or none. */
export function removeOption(group, ref) {
  group.options = (group.options ?? []).filter((option) => option.device_ref !== ref);
  if (group.default === ref) {
    if (group.options.length > 0) group.default = group.options[0].device_ref;
    else delete group.default;
  }
}

/** Adds a device to the group; it becomes the default when there is none. */
export function addOption(group, ref) {
  group.options = [...(group.options ?? []), { device_ref: ref }];
  if (!group.default) group.default = ref;
}

/**
 * @param {HTMLElement} container
 * @param {{initialGroups: object[], catalog: {id: string, name: string, name_i18n?: object, image?: string}[],
 *   onChange: (groups: object[]) => void}} options
 * @returns {() => void} unmount
 */
export function DeviceGroupEditor(container, { initialGroups, catalog, onChange }) {
  const groups = structuredClone(initialGroups ?? []);
  let openPicker = null;
  const find = (id) => groups.find((group) => group.id === id);

  const picker = (group, query) => {
    const taken = new Set((group.options ?? []).map((option) => option.device_ref));
    const matches = catalog.filter(
      (device) =>
        !taken.has(device.id) &&
        String(device.name ?? '')
          .toLowerCase()
          .includes(query.toLowerCase()),
    );
    const list = matches.length
      ? matches
          .map(
            (device) =>
              `<button type="button" data-pick="${escapeHtml(device.id)}">${escapeHtml(catalogName(catalog, device.id))}</button>`,
          )
          .join('')
      : '<div class="device-picker-empty">无可用设备</div>';
    return `<div class="device-picker-popover"><input type="search" class="device-picker-search" placeholder="搜索设备..." value="${escapeHtml(query)}"><div class="device-picker-list">${list}</div></div>`;
  };

  const card = (group) => {
    const options = (group.options ?? [])
      .map((option) => {
        const device = catalog.find((entry) => entry.id === option.device_ref);
        const image = device?.image ? `<img src="${escapeHtml(device.image)}" alt="">` : '';
        return `<span class="device-option-chip" data-device-ref="${escapeHtml(option.device_ref)}">${image}${escapeHtml(catalogName(catalog, option.device_ref))}<button type="button" data-remove="${escapeHtml(option.device_ref)}">×</button></span>`;
      })
      .join('');
    const defaults = group.required
      ? `<div class="editor-array-row"><label>默认设备</label><select data-field="default">${(group.options ?? [])
          .map(
            (option) =>
              `<option value="${escapeHtml(option.device_ref)}" ${option.device_ref === group.default ? 'selected' : ''}>${escapeHtml(catalogName(catalog, option.device_ref))}</option>`,
          )
          .join('')}</select></div>`
      : '';
    return `<div class="device-group-card" data-group-id="${escapeHtml(group.id)}">
      <span class="badge">${escapeHtml(group.id)}</span>
      <div class="editor-array-row"><label>Name (EN)</label><input class="editor-inline-input" data-field="name" value="${escapeHtml(group.name ?? '')}"></div>
      <div class="editor-array-row"><label>名称 (中)</label><input class="editor-inline-input" data-field="name_zh" value="${escapeHtml(group.name_i18n?.zh ?? '')}"></div>
      <div class="editor-array-row"><label>类型</label><select data-field="type"><option value="single" ${group.type === 'single' ? 'selected' : ''}>单选</option><option value="multiple" ${group.type === 'multiple' ? 'selected' : ''}>多选</option></select></div>
      <div class="editor-array-row"><label>必需</label><input type="checkbox" data-field="required" ${group.required ? 'checked' : ''}></div>
      <div class="editor-array-row"><label>可选设备</label><div>${options}</div></div>
      <button type="button" data-add="${escapeHtml(group.id)}">+ 添加设备</button>
      ${openPicker?.id === group.id ? picker(group, openPicker.query) : ''}
      ${defaults}
    </div>`;
  };
  const draw = () => {
    container.innerHTML = groups.map(card).join('');
    container.querySelector('.device-picker-search')?.focus();
  };
  const changed = () => {
    draw();
    onChange(structuredClone(groups));
  };
  const groupOf = (element) => find(element.closest('.device-group-card')?.dataset.groupId);

  const onClick = (event) => {
    const target = event.target instanceof Element ? event.target : null;
    const group = target && groupOf(target);
    if (!group) return;
    if (target.dataset.remove) {
      removeOption(group, target.dataset.remove);
      changed();
    } else if (target.dataset.add) {
      openPicker = openPicker?.id === group.id ? null : { id: group.id, query: '' };
      draw();
    } else if (target.dataset.pick) {
      addOption(group, target.dataset.pick);
      openPicker = null;
      changed();
    }
  };
  const onInput = (event) => {
    const target = event.target;
    const group = target instanceof Element && groupOf(target);
    if (!group) return;
    if (target.classList.contains('device-picker-search')) {
      openPicker = { id: group.id, query: target.value };
      draw();
      return;
    }
    const field = target.dataset.field;
    if (field === 'name') group.name = target.value;
    else if (field === 'name_zh') group.name_i18n = { ...(group.name_i18n ?? {}), zh: target.value };
    else if (field === 'type') group.type = target.value;
    else if (field === 'required') group.required = target.checked;
    else if (field === 'default') group.default = target.value;
    else return;
    if (event.type === 'change') changed();
    else onChange(structuredClone(groups));
  };
  const onOutside = (event) => {
    if (!openPicker || (event.target instanceof Element && event.target.closest('.device-picker-popover, [data-add]')))
      return;
    openPicker = null;
    draw();
  };

  draw();
  container.addEventListener('click', onClick);
  container.addEventListener('input', onInput);
  container.addEventListener('change', onInput);
  document.addEventListener('click', onOutside);
  return () => {
    container.removeEventListener('click', onClick);
    container.removeEventListener('input', onInput);
    container.removeEventListener('change', onInput);
    document.removeEventListener('click', onOutside);
    container.innerHTML = '';
  };
}
