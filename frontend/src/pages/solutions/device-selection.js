/**
 * Rules of the detail page's device configurator: the preset chosen first, each device
 * group's default selection and the limits of multiple-choice and quantity groups.
 */

const MULTIPLE_MAX_DEFAULT = 10;
const QUANTITY_MAX_DEFAULT = 100;
const MIN_DEFAULT = 1;

/** @returns {boolean} whether any preset has device groups (the configurator is shown) */
export const hasDeviceGroups = (presets) => (presets ?? []).some((preset) => (preset.device_groups ?? []).length > 0);

/** @returns {object|null} the first preset with a badge, else the first preset */
export function initialPreset(presets) {
  const list = presets ?? [];
  return list.find((preset) => preset.badge) ?? list[0] ?? null;
}

/** @returns {{min: number, max: number}} the bounds of a quantity group */
export function quantityBounds(group) {
  return { min: group.min_count ?? MIN_DEFAULT, max: group.max_count ?? QUANTITY_MAX_DEFAULT };
}

/** @returns {number} how many devices a multiple-choice group allows */
export const multipleLimit = (group) => group.max_count ?? MULTIPLE_MAX_DEFAULT;

export const clamp = (value, { min, max }) => Math.min(max, Math.max(min, value));

/** @returns {string|string[]|number|null} a group's selection when its preset is chosen */
export function defaultSelection(group) {
  switch (group.type) {
    case 'multiple':
      return [...(group.default_selections ?? [])];
    case 'quantity':
      return group.default_count ?? 1;
    default:
      return group.default ?? group.options?.[0]?.device_ref ?? null;
  }
}

/** @returns {Record<string, any>} every group's default selection, by group id */
export function defaultSelections(preset) {
  const selections = {};
  for (const group of preset?.device_groups ?? []) selections[group.id] = defaultSelection(group);
  return selections;
}

/**
 * Parses a typed quantity as a whole number; text that is no number becomes the minimum.
 * The result is clamped to the group's bounds.
 */
export function parseQuantity(text, group) {
  const bounds = quantityBounds(group);
  const value = Number.parseInt(String(text ?? '').trim(), 10);
  return clamp(Number.isNaN(value) ? bounds.min : value, bounds);
}

/** @returns {number} the count one step up or down, kept within the group's bounds */
export const stepQuantity = (count, delta, group) => clamp(count + delta, quantityBounds(group));

/**
 * Adds or removes a device of a multiple-choice group; additions stop at the group's
 * limit, removals always work.
 * @returns {string[]} the new selection
 */
export function toggleMultiple(selected, ref, group) {
  if (selected.includes(ref)) return selected.filter((candidate) => candidate !== ref);
  if (selected.length >= multipleLimit(group)) return selected;
  return [...selected, ref];
}

/** @returns {object} a device's info: the option's (or group's) own, else the catalogue's */
export const deviceInfo = (holder, ref, catalog) => holder?.device_info ?? catalog?.[ref] ?? {};
