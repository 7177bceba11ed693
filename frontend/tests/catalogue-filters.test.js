import { describe, expect, test } from 'vitest';
import {
  clearDevices,
  clickGroup,
  createFilterState,
  filterSolutions,
  groupStatus,
  toggleDevice,
} from '../src/pages/solutions/list-filter.js';

const solutions = [
  { id: 'a', solution_type: 'solution', device_refs: ['pi', 'cam'] },
  { id: 'b', solution_type: 'technical', device_refs: ['cam'] },
  { id: 'c', device_refs: ['esp'] },
  { id: 'd', solution_type: 'technical' },
];
const groups = [
  { id: 'boards', name: 'Boards', devices: [{ ref: 'pi' }, { ref: 'esp' }] },
  { id: 'cameras', name: 'Cameras', devices: [{ ref: 'cam' }] },
  { id: 'none', name: 'Nothing', devices: [] },
];

const ids = (list) => list.map((solution) => solution.id);
const withRefs = (refs, typeFilter = 'all') => ({ typeFilter, selectedRefs: new Set(refs), expandedGroup: null });

describe('filterSolutions', () => {
  test.each([
    ['all types, no device', withRefs([]), ['a', 'b', 'c', 'd']],
    ['a missing type counts as solution', withRefs([], 'solution'), ['a', 'c']],
    ['technical only', withRefs([], 'technical'), ['b', 'd']],
    ['any selected device matches, order kept', withRefs(['esp', 'cam']), ['a', 'b', 'c']],
    ['type and device together', withRefs(['cam'], 'technical'), ['b']],
    ['no device_refs never match a device filter', withRefs(['pi'], 'technical'), []],
  ])('%s', (_, filters, expected) => {
    expect(ids(filterSolutions(solutions, filters))).toEqual(expected);
  });
});

describe('device groups', () => {
  test.each([
    [[], 'boards', ''],
    [['pi'], 'boards', 'partial'],
    [['pi', 'esp'], 'boards', 'active'],
    [['pi'], 'none', ''],
  ])('selection %j makes group %s "%s"', (refs, groupId, status) => {
    expect(
      groupStatus(
        groups.find((group) => group.id === groupId),
        new Set(refs),
      ),
    ).toBe(status);
  });

  test('a group click selects all its devices and opens it; the next click only closes it', () => {
    const state = createFilterState();
    clickGroup(state, 'boards', groups);
    expect([...state.selectedRefs]).toEqual(['pi', 'esp']);
    expect(state.expandedGroup).toBe('boards');
    clickGroup(state, 'boards', groups);
    expect(state.expandedGroup).toBeNull();
    expect([...state.selectedRefs]).toEqual(['pi', 'esp']);
  });

  test('a closed group that is fully selected by single tags is deselected by its button', () => {
    const state = createFilterState();
    toggleDevice(state, 'pi');
    toggleDevice(state, 'esp');
    toggleDevice(state, 'cam');
    clickGroup(state, 'boards', groups);
    expect([...state.selectedRefs]).toEqual(['cam']);
    expect(state.expandedGroup).toBeNull();
  });

  test('a partly selected group is completed and opened', () => {
    const state = withRefs(['esp']);
    state.expandedGroup = 'cameras';
    clickGroup(state, 'boards', groups);
    expect(state.selectedRefs).toEqual(new Set(['esp', 'pi']));
    expect(state.expandedGroup).toBe('boards');
  });

  test('unknown groups are ignored; clearing empties and closes', () => {
    const state = withRefs(['pi']);
    state.expandedGroup = 'boards';
    clickGroup(state, 'gone', groups);
    expect(state).toEqual({ typeFilter: 'all', selectedRefs: new Set(['pi']), expandedGroup: 'boards' });
    clearDevices(state);
    expect(state.selectedRefs.size).toBe(0);
    expect(state.expandedGroup).toBeNull();
  });
});
