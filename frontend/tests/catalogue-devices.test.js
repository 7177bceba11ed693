import { describe, expect, test } from 'vitest';
import {
  defaultSelections,
  hasDeviceGroups,
  initialPreset,
  parseQuantity,
  stepQuantity,
  toggleMultiple,
} from '../src/pages/solutions/device-selection.js';

describe('parseQuantity', () => {
  test.each([
    ['3', {}, 3],
    ['0', { min_count: 2 }, 2],
    ['500', {}, 100],
    ['500', { max_count: 8 }, 8],
    ['abc', { min_count: 3 }, 3],
    ['', {}, 1],
    ['4.7', {}, 4],
    [' 6 ', { max_count: 10 }, 6],
    ['-5', {}, 1],
  ])('%j with %j → %d', (text, group, expected) => {
    expect(parseQuantity(text, group)).toBe(expected);
  });

  test('steps stay within the bounds', () => {
    const group = { min_count: 2, max_count: 4 };
    expect(stepQuantity(2, -1, group)).toBe(2);
    expect(stepQuantity(3, 1, group)).toBe(4);
    expect(stepQuantity(4, 1, group)).toBe(4);
  });
});

describe('multiple-choice groups', () => {
  const group = { type: 'multiple', max_count: 2 };

  test('at the limit additions are ignored, removals still work', () => {
    const full = ['a', 'b'];
    expect(toggleMultiple(full, 'c', group)).toEqual(['a', 'b']);
    expect(toggleMultiple(full, 'a', group)).toEqual(['b']);
    expect(toggleMultiple(['b'], 'c', group)).toEqual(['b', 'c']);
  });

  test('without max_count the limit is 10', () => {
    const nine = Array.from({ length: 10 }, (_, i) => `d${i}`);
    expect(toggleMultiple(nine.slice(0, 9), 'x', { type: 'multiple' })).toHaveLength(10);
    expect(toggleMultiple(nine, 'x', { type: 'multiple' })).toHaveLength(10);
  });
});

describe('presets and defaults', () => {
  test('the first preset with a badge is chosen, else the first', () => {
    expect(initialPreset([{ id: 'a' }, { id: 'b', badge: 'Best' }])?.id).toBe('b');
    expect(initialPreset([{ id: 'a' }, { id: 'b' }])?.id).toBe('a');
    expect(initialPreset([])).toBeNull();
    expect(initialPreset(undefined)).toBeNull();
  });

  test('each group type takes its default, copied', () => {
    const preset = {
      device_groups: [
        { id: 's1', type: 'single', default: 'y', options: [{ device_ref: 'x' }, { device_ref: 'y' }] },
        { id: 's2', type: 'single', options: [{ device_ref: 'x' }] },
        { id: 's3', type: 'single', options: [] },
        { id: 'm', type: 'multiple', default_selections: ['a'] },
        { id: 'm2', type: 'multiple' },
        { id: 'q', type: 'quantity', default_count: 3 },
        { id: 'q2', type: 'quantity' },
      ],
    };
    const result = defaultSelections(preset);
    expect(result).toEqual({ s1: 'y', s2: 'x', s3: null, m: ['a'], m2: [], q: 3, q2: 1 });
    result.m.push('b');
    expect(preset.device_groups[3].default_selections).toEqual(['a']);
  });

  test('the configurator exists only when some preset has device groups', () => {
    expect(hasDeviceGroups([{ id: 'a' }, { id: 'b', device_groups: [] }])).toBe(false);
    expect(hasDeviceGroups([{ id: 'a' }, { id: 'b', device_groups: [{ id: 'g' }] }])).toBe(true);
    expect(hasDeviceGroups(undefined)).toBe(false);
  });
});
