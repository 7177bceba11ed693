/**
 * The device configurator of the detail page: preset cards, one chip per device group of
 * the selected preset with a drop-down panel, and the preset's architecture image. The
 * selections only preview what a preset needs; they are not passed on to deployment.
 */
import { resolveAssetUrl } from '../../core/api/assets.js';
import { escapeHtml } from '../../core/escape.js';
import { getLocalizedField, t } from '../../core/i18n.js';
import { externalLinkHtml } from '../../core/links.js';
import {
  defaultSelections,
  deviceInfo,
  initialPreset,
  parseQuantity,
  quantityBounds,
  stepQuantity,
  toggleMultiple,
} from './device-selection.js';
import { catalogueIcons } from './icons.js';
import { DEVICE_PLACEHOLDER, fallbackAttribute } from './placeholders.js';

export class DeviceConfigurator {
  /**
   * @param {HTMLElement} root the element the configurator draws into
   * @param {object} solution
   * @param {(preset: object|null) => void} onPresetChange told when another preset is chosen
   */
  constructor(root, solution, onPresetChange) {
    this.root = root;
    this.solution = solution;
    this.catalog = solution.device_catalog ?? {};
    this.onPresetChange = onPresetChange;
    const preset = initialPreset(solution.presets);
    this.presetId = preset?.id ?? null;
    this.selections = defaultSelections(preset);
    this.presetMarked = true;
    this.openGroupId = null;
    this.onDocumentClick = this.onDocumentClick.bind(this);
    root.addEventListener('click', (event) => this.onClick(event));
    root.addEventListener('change', (event) => this.onChange(event));
    document.addEventListener('click', this.onDocumentClick);
  }

  get preset() {
    return (this.solution.presets ?? []).find((preset) => preset.id === this.presetId) ?? null;
  }

  groups() {
    return this.preset?.device_groups ?? [];
  }

  render() {
    this.root.innerHTML = `${this.presetCards()}<div class="device-chips">${this.groups()
      .map((group) => this.chip(group))
      .join('')}</div>${this.architectureImage()}`;
  }

  presetCards() {
    const presets = this.solution.presets ?? [];
    if (presets.length === 0) return '';
    const cards = presets
      .map((preset) => {
        const selected = this.presetMarked && preset.id === this.presetId ? ' selected' : '';
        const badge = getLocalizedField(preset, 'badge');
        return `
          <button type="button" class="preset-card${selected}" data-preset-id="${escapeHtml(preset.id)}">
            ${badge ? `<span class="preset-badge">${escapeHtml(badge)}</span>` : ''}
            <span class="preset-name">${escapeHtml(getLocalizedField(preset, 'name'))}</span>
            <span class="preset-description">${escapeHtml(getLocalizedField(preset, 'description'))}</span>
          </button>`;
      })
      .join('');
    return `
      <div class="preset-section">
        <h3 class="section-title">${escapeHtml(t('solutions.quickStart'))}</h3>
        <div class="preset-cards">${cards}</div>
      </div>`;
  }

  architectureImage() {
    const image = this.preset?.architecture_image;
    if (!image) return '';
    return `<div class="architecture-image-wrapper"><img class="architecture-image" src="${escapeHtml(resolveAssetUrl(this.solution.id, image))}" alt="Architecture" ${fallbackAttribute('image')}></div>`;
  }

  device(holder, ref) {
    const info = deviceInfo(holder, ref, this.catalog);
    return {
      info,
      name: getLocalizedField(info, 'name') || ref || '',
      image: info.image ? resolveAssetUrl(this.solution.id, info.image) : DEVICE_PLACEHOLDER,
    };
  }

  optionFor(group, ref) {
    return (group.options ?? []).find((option) => option.device_ref === ref) ?? null;
  }

  /** The device a chip shows, and the badge after its name. */
  chipFace(group) {
    const selection = this.selections[group.id];
    if (group.type === 'quantity') return { ...this.device(group, group.device_ref), badge: `×${selection}` };
    const refs = group.type === 'multiple' ? selection : selection ? [selection] : [];
    if (!refs?.length) {
      return { name: getLocalizedField(group, 'name') || group.id, image: DEVICE_PLACEHOLDER, badge: '' };
    }
    const badge = refs.length > 1 ? `+${refs.length - 1}` : '';
    return { ...this.device(this.optionFor(group, refs[0]), refs[0]), badge };
  }

  chip(group) {
    const face = this.chipFace(group);
    const expandable = group.type === 'quantity' || (group.options ?? []).length > 1;
    const open = this.openGroupId === group.id ? ' open' : '';
    const requirement = group.required
      ? `<span class="device-chip-requirement required">${escapeHtml(t('solutions.required'))}</span>`
      : `<span class="device-chip-requirement optional">${escapeHtml(t('solutions.optional'))}</span>`;
    return `
      <div class="device-chip-dropdown${open}" data-group-id="${escapeHtml(group.id)}">
        <button type="button" class="device-chip-trigger" title="${escapeHtml(getLocalizedField(group, 'name'))}" aria-expanded="${open ? 'true' : 'false'}">
          <img class="device-chip-image" src="${escapeHtml(face.image)}" alt="" ${fallbackAttribute('device')}>
          <span class="device-chip-name">${escapeHtml(face.name)}</span>
          ${face.badge ? `<span class="device-chip-count">${escapeHtml(face.badge)}</span>` : ''}
          ${requirement}
          <span class="device-chip-icon">${expandable ? catalogueIcons.chevronDown : catalogueIcons.info}</span>
        </button>
        <div class="chip-dropdown-panel">${this.panel(group)}</div>
      </div>`;
  }

  productLink(info) {
    return externalLinkHtml(
      info.product_url,
      `${escapeHtml(t('solutions.productDetails'))}${catalogueIcons.external}`,
      'device-product-link',
    );
  }

  panel(group) {
    if (group.type === 'quantity') {
      const count = this.selections[group.id];
      const { min, max } = quantityBounds(group);
      const { info } = this.device(group, group.device_ref);
      return `
        <div class="qty-control">
          <button type="button" class="qty-minus" aria-label="-"${count <= min ? ' disabled' : ''}>−</button>
          <input type="number" class="qty-input" value="${escapeHtml(count)}" min="${escapeHtml(min)}" max="${escapeHtml(max)}" step="1">
          <button type="button" class="qty-plus" aria-label="+"${count >= max ? ' disabled' : ''}>+</button>
        </div>
        ${this.productLink(info)}`;
    }
    const options = group.options ?? [];
    if (options.length === 1) {
      const option = options[0];
      const { info, name, image } = this.device(option, option.device_ref);
      return `
        <div class="dropdown-single">
          <img class="dropdown-option-image" src="${escapeHtml(image)}" alt="" ${fallbackAttribute('device')}>
          <div class="dropdown-option-text">
            <div class="dropdown-option-name">${escapeHtml(name)}</div>
            <div class="dropdown-option-description">${escapeHtml(getLocalizedField(info, 'description'))}</div>
            ${this.productLink(info)}
          </div>
        </div>`;
    }
    return options.map((option) => this.optionRow(group, option)).join('');
  }

  isSelected(group, ref) {
    const selection = this.selections[group.id];
    return group.type === 'multiple' ? (selection ?? []).includes(ref) : selection === ref;
  }

  optionRow(group, option) {
    const { info, name, image } = this.device(option, option.device_ref);
    const selected = this.isSelected(group, option.device_ref);
    const label = getLocalizedField(option, 'label');
    return `
      <div class="dropdown-option${selected ? ' selected' : ''}" role="option" aria-selected="${selected}" data-group-id="${escapeHtml(group.id)}" data-device-ref="${escapeHtml(option.device_ref)}" data-type="${escapeHtml(group.type)}">
        <img class="dropdown-option-image" src="${escapeHtml(image)}" alt="" ${fallbackAttribute('device')}>
        <div class="dropdown-option-text">
          <div class="dropdown-option-name">${escapeHtml(name)}</div>
          <div class="dropdown-option-description">${escapeHtml(getLocalizedField(info, 'description'))}</div>
          ${label ? `<div class="dropdown-option-label">${escapeHtml(label)}</div>` : ''}
          ${this.productLink(info)}
        </div>
        <span class="dropdown-option-check">${selected ? catalogueIcons.check : ''}</span>
      </div>`;
  }

  group(id) {
    return this.groups().find((group) => group.id === id) ?? null;
  }

  /** A device choice or quantity change: the preset stays, but no card is marked any more. */
  changeSelection(groupId, value, keepOpen) {
    this.selections[groupId] = value;
    this.presetMarked = false;
    this.openGroupId = keepOpen ? groupId : null;
    this.render();
  }

  onClick(event) {
    const target = event.target instanceof Element ? event.target : null;
    if (!target || target.closest('a[data-external-url]')) return;
    const presetCard = target.closest('.preset-card[data-preset-id]');
    if (presetCard) return this.selectPreset(presetCard.dataset.presetId);

    const chip = target.closest('.device-chip-dropdown[data-group-id]');
    const group = chip ? this.group(chip.dataset.groupId) : null;
    if (!group) return;
    if (target.closest('.device-chip-trigger')) {
      this.openGroupId = this.openGroupId === group.id ? null : group.id;
      this.render();
      return;
    }
    if (group.type === 'quantity') {
      const delta = target.closest('.qty-plus') ? 1 : target.closest('.qty-minus') ? -1 : 0;
      if (delta) this.changeSelection(group.id, stepQuantity(this.selections[group.id], delta, group), true);
      return;
    }
    const option = target.closest('.dropdown-option[data-device-ref]');
    if (!option) return;
    const ref = option.dataset.deviceRef;
    if (group.type === 'multiple') {
      this.changeSelection(group.id, toggleMultiple(this.selections[group.id] ?? [], ref, group), true);
    } else {
      this.changeSelection(group.id, ref, false);
    }
  }

  onChange(event) {
    const input = event.target instanceof Element ? event.target.closest('.qty-input') : null;
    const chip = input?.closest('.device-chip-dropdown[data-group-id]');
    const group = chip ? this.group(chip.dataset.groupId) : null;
    if (group?.type === 'quantity') this.changeSelection(group.id, parseQuantity(input.value, group), true);
  }

  /** A click outside every chip closes the open panel; the listener leaves with the page. */
  onDocumentClick(event) {
    if (!this.root.isConnected) {
      document.removeEventListener('click', this.onDocumentClick);
      return;
    }
    const target = event.target instanceof Element ? event.target : null;
    if (this.openGroupId === null || target?.closest('.device-chip-dropdown')) return;
    // The target may have been replaced by a redraw of this very click; it then lies inside.
    if (target && !target.isConnected) return;
    this.openGroupId = null;
    this.render();
  }

  selectPreset(presetId) {
    const preset = (this.solution.presets ?? []).find((candidate) => candidate.id === presetId);
    if (!preset) return;
    this.presetId = preset.id;
    this.selections = defaultSelections(preset);
    this.presetMarked = true;
    this.openGroupId = null;
    this.render();
    this.onPresetChange(preset);
  }

  /** Stops listening to the document (a new page load replaces the configurator). */
  destroy() {
    document.removeEventListener('click', this.onDocumentClick);
  }
}
