/** Deploy targets of a step: which one is in force and what kind it is. */

const entries = (targets) => Object.entries(targets ?? {});

/** @returns {string|null} the default target id: the first truthy `default`, else the first */
export function defaultTargetId(targets) {
  const list = entries(targets);
  if (list.length === 0) return null;
  return (list.find(([, target]) => target?.default) ?? list[0])[0];
}

/**
 * @param {object} step
 * @param {string|null} selectedTarget
 * @returns {{id: string, target: object}|null}
 */
export function resolveTarget(step, selectedTarget) {
  const targets = step?.targets ?? {};
  const list = entries(targets);
  if (list.length === 0) return null;
  if (selectedTarget && targets[selectedTarget]) return { id: selectedTarget, target: targets[selectedTarget] };
  const chosen =
    list.find(([, target]) => target?.default === true) ?? (targets.local ? ['local', targets.local] : null) ?? list[0];
  return { id: chosen[0], target: chosen[1] };
}

/** @returns {string} the target's kind as the selector groups it */
export const targetKind = (id, target) =>
  target?.method || target?.target_type || (id === 'local' ? 'local' : 'remote');

/** @returns {string|undefined} the explicit kind of a target (method, else target_type) */
export const declaredKind = (target) => target?.method || target?.target_type || undefined;

/** @returns {boolean} whether an id names a remote target (`remote`, `*_remote`, contains `remote`) */
export const isRemoteId = (id) => typeof id === 'string' && id.includes('remote');

/** @returns {boolean} the remote rule of the input refreshers: declared kind not local, or a remote id */
export function isRemoteForInputs(id, target) {
  if (!id) return false;
  const kind = target?.target_type || target?.method || id;
  return kind !== 'local' || isRemoteId(id);
}

/** @returns {boolean} a target counted as local by the two-option layout */
export const isLocalTarget = (id, target) =>
  id === 'local' || target?.target_type === 'local' || target?.method === 'local';

/** @returns {'device-aware'|'local-remote'|'list'} the selector layout of a step's targets */
export function selectorLayout(targets) {
  const list = entries(targets);
  if (list.some(([, target]) => target?.device)) return 'device-aware';
  const locals = list.filter(([id, target]) => isLocalTarget(id, target));
  if (locals.length > 0 && list.length > locals.length) return 'local-remote';
  return 'list';
}

/** @returns {Array<{kind: string, ids: string[]}>} device-aware groups: local, remote, then others */
export function groupTargetsByKind(targets) {
  const groups = new Map();
  for (const [id, target] of entries(targets)) {
    const kind = declaredKind(target) || 'local';
    if (!groups.has(kind)) groups.set(kind, []);
    groups.get(kind).push(id);
  }
  const order = ['local', 'remote'].filter((kind) => groups.has(kind));
  for (const kind of groups.keys()) if (!order.includes(kind)) order.push(kind);
  return order.map((kind) => ({ kind, ids: groups.get(kind) }));
}

/** @returns {string} the target shown for a device-aware group */
export function shownTargetOfGroup(group, targets, selectedTarget, lastSelectedByMethod) {
  if (group.ids.includes(selectedTarget)) return selectedTarget;
  const remembered = lastSelectedByMethod?.[group.kind];
  if (group.ids.includes(remembered)) return remembered;
  return group.ids.find((id) => targets[id]?.default) ?? group.ids[0];
}

/** @returns {string} the target chosen when the user clicks a kind */
export function targetForKind(kind, targets, lastSelectedByMethod, kindOf = targetKind) {
  const candidates = entries(targets)
    .filter(([id, target]) => kindOf(id, target) === kind)
    .map(([id]) => id);
  const remembered = lastSelectedByMethod?.[kind];
  if (candidates.includes(remembered)) return remembered;
  return candidates.find((id) => targets[id]?.default) ?? candidates[0] ?? null;
}

/** @returns {{selectedTarget: string|null, lastSelectedByMethod: object}} a new step's target memory */
export function initialTargetState(step) {
  const id = step?.ui_traits?.has_targets ? defaultTargetId(step.targets) : null;
  const lastSelectedByMethod = {};
  const kind = id ? declaredKind(step.targets[id]) : undefined;
  if (kind) lastSelectedByMethod[kind] = id;
  return { selectedTarget: id, lastSelectedByMethod };
}
