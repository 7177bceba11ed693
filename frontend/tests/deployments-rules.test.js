import { describe, expect, test } from 'vitest';
import {
  deploymentBadgeClass,
  groupDeployments,
  groupElementId,
  historyFingerprint,
} from '../src/pages/deployments/history-rules.js';

// Local times, so that the local calendar day is the same in every time zone.
const at = (day, hour) => new Date(2026, 11, day, hour, 0, 0).toISOString();
const record = (id, solution, day, hour, status = 'completed', extra = {}) => ({
  id,
  solution_id: solution,
  solution_name: solution.toUpperCase(),
  started_at: at(day, hour),
  status,
  ...extra,
});

describe('grouping by solution and local day', () => {
  test('three runs of one solution on one day make one group, newest first, coloured by the newest', () => {
    const records = [record('a', 's', 3, 9), record('b', 's', 3, 15, 'failed'), record('c', 's', 3, 12)];
    const [group, ...rest] = groupDeployments(records);
    expect(rest).toEqual([]);
    expect(group).toMatchObject({
      kind: 'group',
      solution_id: 's',
      status: 'failed',
      totalCount: 3,
      successCount: 2,
      failedCount: 1,
    });
    expect(group.records.map((r) => r.id)).toEqual(['b', 'c', 'a']);
  });

  test('other days and other solutions never share a group; items keep first-record order', () => {
    const records = [
      record('a', 's', 3, 9),
      record('b', 't', 3, 10),
      record('c', 's', 4, 9),
      record('d', 's', 3, 23),
      record('e', 't', 4, 8),
    ];
    const items = groupDeployments(records);
    expect(items.map((i) => (i.kind === 'group' ? i.records.map((r) => r.id).join('+') : i.record.id))).toEqual([
      'd+a',
      'b',
      'c',
      'e',
    ]);
  });

  test.each([
    [['completed', 'running', 'failed'], 'running'],
    [['failed', 'pending'], 'pending'],
    [['completed', 'failed'], 'failed'],
    [['failed', 'completed'], 'completed'],
    [['completed', 'cancelled'], 'cancelled'],
  ])('group of %j has status %s', (statuses, expected) => {
    const [group] = groupDeployments(statuses.map((s, i) => record(`r${i}`, 's', 5, i, s)));
    expect(group.status).toBe(expected);
  });

  test('a cancelled run counts neither as success nor as failure', () => {
    const [group] = groupDeployments([record('a', 's', 5, 1), record('b', 's', 5, 2, 'cancelled')]);
    expect(group).toMatchObject({ totalCount: 2, successCount: 1, failedCount: 0 });
  });

  test('no answer groups to nothing', () => {
    expect(groupDeployments(null)).toEqual([]);
  });

  test('group ids carry the day with its whitespace replaced', () => {
    expect(groupElementId('s', 'Mon Dec 14 2026')).toBe('group-s-Mon-Dec-14-2026');
  });
});

describe('status to badge class', () => {
  test.each([
    ['completed', 'ready'],
    ['failed', 'failed'],
    ['running', 'running'],
    ['pending', 'pending'],
    ['cancelled', 'pending'],
    ['something-new', 'pending'],
  ])('%s → %s', (status, expected) => {
    expect(deploymentBadgeClass(status)).toBe(expected);
  });
});

describe('change fingerprint', () => {
  const base = [{ id: 'a', status: 'running', current_step: 1, progress: 40, solution_name: 'X', steps: [] }];

  test('times and other fields do not count', () => {
    expect(historyFingerprint([{ ...base[0], started_at: 'z', error: 'e' }])).toBe(historyFingerprint(base));
  });

  test.each([
    ['status', { status: 'completed' }],
    ['current step', { current_step: 2 }],
    ['progress', { progress: 41 }],
    ['id', { id: 'b' }],
    ['solution name', { solution_name: 'Y' }],
    ['step name', { steps: [{ id: 's', name: 'n' }] }],
  ])('a changed %s changes it', (_, change) => {
    expect(historyFingerprint([{ ...base[0], ...change }])).not.toBe(historyFingerprint(base));
  });

  test('the same records asked in another language differ', () => {
    expect(historyFingerprint(base, 'zh')).not.toBe(historyFingerprint(base, 'en'));
  });

  test('order matters, missing fields are null, no answer is "null"', () => {
    const two = [{ id: 'a' }, { id: 'b' }];
    expect(historyFingerprint(two)).toBe('["",[["a",null,null,null,null,null],["b",null,null,null,null,null]]]');
    expect(historyFingerprint([...two].reverse())).not.toBe(historyFingerprint(two));
    expect(historyFingerprint(undefined)).toBe('null');
  });
});
