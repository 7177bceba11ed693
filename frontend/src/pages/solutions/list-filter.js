/**
 * Rules of the solutions list's filters: the type tabs and the device filter with its
 * groups. Pure functions over a plain state object so the rules stay testable.
 */

export const TYPE_FILTERS = ['all', 'solution', 'technical'];

/** @returns {string} the solution's type; a missing type counts as "solution" */
export const solutionType = (solution) => solution?.solution_type || 'solution';

/** @returns {{typeFilter: string, selectedRefs: Set<string>, expandedGroup: string|null}} */
export function createFilterState() {
  return { typeFilter: 'all', selectedRefs: new Set(), expandedGroup: null };
}

/**
 * Keeps the solutions that pass the type filter and, when devices are selected, use at
 * least one of them. The order of the list is kept.
 */
export function filterSolutions(solutions, { typeFilter, selectedRefs }) {
  return solutions.filter((solution) => {
    if (typeFilter !== 'all' && solutionType(solution) !== typeFilter) return false;
    if (selectedRefs.size === 0) return true;
    return (solution.device_refs ?? []).some((ref) => selectedRefs.has(ref));
  });
}

const groupRefs = (group) => (group?.devices ?? []).map((device) => device.ref);

/**
 * @returns {'active'|'partial'|''} active when every device of the group is selected
 *   (never for a group without devices), partial when only some are
 */
export function groupStatus(group, selectedRefs) {
  const refs = groupRefs(group);
  const chosen = refs.filter((ref) => selectedRefs.has(ref)).length;
  if (refs.length > 0 && chosen === refs.length) return 'active';
  return chosen > 0 ? 'partial' : '';
}

/**
 * A click on a group button: closes the open group's panel; otherwise deselects a fully
 * selected group, or selects all of its devices and opens its panel. Unknown ids change
 * nothing.
 */
export function clickGroup(state, groupId, groups) {
  const group = groups.find((candidate) => candidate.id === groupId);
  if (!group) return;
  if (state.expandedGroup === groupId) {
    state.expandedGroup = null;
    return;
  }
  const refs = groupRefs(group);
  if (groupStatus(group, state.selectedRefs) === 'active') {
    for (const ref of refs) state.selectedRefs.delete(ref);
    state.expandedGroup = null;
  } else {
    for (const ref of refs) state.selectedRefs.add(ref);
    state.expandedGroup = groupId;
  }
}

/** Selects or deselects one device; an open panel stays open. */
export function toggleDevice(state, ref) {
  if (state.selectedRefs.has(ref)) state.selectedRefs.delete(ref);
  else state.selectedRefs.add(ref);
}

/** Empties the device selection and closes the panel. */
export function clearDevices(state) {
  state.selectedRefs.clear();
  state.expandedGroup = null;
}
