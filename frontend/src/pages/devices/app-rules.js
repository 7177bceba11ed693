/** Pure rules of a managed-app card: badge, container names, ports and the image chip. */
import { middleEllipsis } from './middle-ellipsis.js';

const VISIBLE_PORTS = 2;

/** @returns {'ready'|'failed'|'pending'} the badge class of an app status */
export function appBadgeClass(status) {
  if (status === 'running') return 'ready';
  if (status === 'exited') return 'failed';
  return 'pending';
}

/** @returns {string[]} the app's container names in list order; none when it lists no containers */
export function containerNames(app) {
  return (Array.isArray(app?.containers) ? app.containers : []).map((c) => c?.container_name).filter(Boolean);
}

/** @returns {string[]} names split from a card's comma-joined list, empty names dropped */
export const splitNames = (joined) =>
  String(joined ?? '')
    .split(',')
    .filter(Boolean);

/** @returns {number} containers the app counts; an app without a list counts as one */
export const containerCount = (app) => (Array.isArray(app?.containers) ? app.containers.length : 1);

/**
 * @param {string[]} [ports]
 * @returns {{shown: string[], more: number, title: string}} the first ports, how many are hidden, all ports one per line
 */
export function portsView(ports) {
  const all = Array.isArray(ports) ? ports.map(String) : [];
  return {
    shown: all.slice(0, VISIBLE_PORTS),
    more: Math.max(0, all.length - VISIBLE_PORTS),
    title: all.length > VISIBLE_PORTS ? all.join('\n') : '',
  };
}

const imageReference = (container) =>
  container?.image ? `${container.image}${container.current_tag ? `:${container.current_tag}` : ''}` : '';

/**
 * @returns {{text: string, more: number, title: string}|null} the chip of the first container's image
 *   and how many other containers run a different one; null without a first image
 */
export function imageChip(app) {
  const containers = Array.isArray(app?.containers) ? app.containers : [];
  const first = imageReference(containers[0]);
  if (!first) return null;
  const others = containers
    .slice(1)
    .map(imageReference)
    .filter((ref) => ref && ref !== first);
  return { text: middleEllipsis(first), more: others.length, title: [first, ...others].join('\n') };
}

/** @returns {boolean} whether the shown grid's cards are the same solutions in the same order */
export function sameCardOrder(shownIds, apps) {
  return shownIds.length === apps.length && apps.every((app, i) => String(app.solution_id) === shownIds[i]);
}

/** @returns {boolean} whether a failed Docker check says the client is there but its daemon is not running */
export function dockerIsStopped(failure) {
  return /installed but not running/i.test(failure?.message ?? '');
}

/** @returns {string} the message key telling the user what to do about a Docker that cannot be used */
export function dockerMissingKey(stopped) {
  return stopped ? 'devices.docker.notRunning' : 'devices.docker.installDocker';
}
