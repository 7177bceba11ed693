/** Pure rules of the deployment history: change fingerprint, badge classes and day grouping. */

/**
 * @param {any} records the list answer
 * @param {string} [lang] the language it was asked in: the same records in another language
 *   are drawn again
 * @returns {string} what decides whether a new answer needs a redraw: per record its id,
 *   status, current step, progress and the names shown
 */
export function historyFingerprint(records, lang = '') {
  if (!Array.isArray(records)) return 'null';
  const steps = (r) => (Array.isArray(r?.steps) ? r.steps.map((s) => [s?.id, s?.name, s?.status]) : null);
  return JSON.stringify([
    lang,
    records.map((r) => [r?.id, r?.status, r?.current_step, r?.progress, r?.solution_name, steps(r)]),
  ]);
}

/** @returns {'ready'|'failed'|'running'|'pending'} badge class of a record or group status */
export function deploymentBadgeClass(status) {
  if (status === 'completed') return 'ready';
  if (status === 'failed') return 'failed';
  if (status === 'running') return 'running';
  return 'pending';
}

export const isActive = (record) => record?.status === 'running' || record?.status === 'pending';

/** @returns {string} the local calendar day of a record's start, as a stable text */
export const localDay = (record) => new Date(record?.started_at).toDateString();

const startTime = (record) => {
  const time = new Date(record?.started_at).getTime();
  return Number.isNaN(time) ? -Infinity : time;
};

/**
 * @param {object[]} records newest first
 * @returns {string} the aggregate status: running or pending when any run is, else the
 *   status of the newest run (a failure that was fixed by a later run is history)
 */
export function groupStatus(records) {
  for (const status of ['running', 'pending']) {
    if (records.some((r) => r.status === status)) return status;
  }
  return records[0]?.status ?? 'completed';
}

/**
 * Folds runs of one solution on one local day into a group; items keep the order of
 * their first record in the answer.
 * @param {object[]} records in answer order
 * @param {(record: object) => string} [dayOf]
 * @returns {Array<{kind: 'single', record: object} | {kind: 'group', solution_id: any, solution_name: any,
 *   day: string, records: object[], status: string, totalCount: number, successCount: number, failedCount: number}>}
 */
export function groupDeployments(records, dayOf = localDay) {
  const buckets = new Map();
  for (const record of Array.isArray(records) ? records : []) {
    const day = dayOf(record);
    const key = JSON.stringify([record.solution_id, day]);
    if (!buckets.has(key)) buckets.set(key, { day, members: [] });
    buckets.get(key).members.push(record);
  }
  // A Map iterates in insertion order: each bucket sits where its first record was.
  return [...buckets.values()].map(({ day, members }) => {
    if (members.length === 1) return { kind: 'single', record: members[0] };
    // Newest first; the sort is stable, so equal times keep answer order.
    const grouped = [...members].sort((a, b) => startTime(b) - startTime(a));
    return {
      kind: 'group',
      solution_id: members[0].solution_id,
      solution_name: members[0].solution_name,
      day,
      records: grouped,
      status: groupStatus(grouped),
      totalCount: grouped.length,
      successCount: grouped.filter((r) => r.status === 'completed').length,
      failedCount: grouped.filter((r) => r.status === 'failed').length,
    };
  });
}

/** @returns {string} the group's element id, whitespace of the day text replaced by "-" */
export const groupElementId = (solutionId, day) => `group-${solutionId}-${String(day).replace(/\s/g, '-')}`;
