/** The managed-app list: refreshing it from the target and drawing it, in place when possible. */
import { i18n } from '../../core/i18n.js';
import { gridMarkup, appCard, listStates } from './app-card.js';
import { sameCardOrder } from './app-rules.js';
import { devicesState as state } from './devices-state.js';

const listArea = () => document.getElementById('devices-list');

/** Draws the apps; cards of an unchanged id sequence are replaced one by one so nothing flickers. */
export function drawApps(apps) {
  const area = listArea();
  if (!area) return;
  if (apps.length === 0) {
    area.innerHTML = listStates.noApps();
    return;
  }
  const grid = area.querySelector(':scope > .device-grid');
  const cards = grid ? [...grid.querySelectorAll(':scope > .device-management-card')] : [];
  if (
    grid &&
    sameCardOrder(
      cards.map((card) => card.dataset.solutionId),
      apps,
    )
  ) {
    cards.forEach((card, i) => {
      card.outerHTML = appCard(apps[i]);
    });
    return;
  }
  area.innerHTML = gridMarkup(apps);
}

/** What the list shows without a target: Docker is missing (local) or a connection is needed (remote). */
export function noTargetState() {
  if (state.mode !== 'local') return listStates.connectFirst();
  return state.localDockerMissing ? listStates.dockerMissing(state.localDockerStopped) : listStates.loading();
}

/** The message key of an action that needs a target but has none. */
export const noTargetMessageKey = () =>
  state.mode === 'local' ? 'devices.docker.notAvailable' : 'devices.connectFirst';

export function showListState(markup) {
  state.listLoadId += 1;
  const area = listArea();
  if (area) area.innerHTML = markup;
}

/**
 * Reloads the list from the current target.
 * @param {{quiet?: boolean}} [options] quiet keeps the cards on screen while loading
 */
export async function refreshApps({ quiet = false } = {}) {
  const target = state.target;
  if (!target) {
    showListState(noTargetState());
    return;
  }
  const loadId = ++state.listLoadId;
  if (!quiet) {
    const area = listArea();
    if (area) area.innerHTML = listStates.loading();
  }
  try {
    const answer = await target.listApps(i18n.locale);
    if (loadId !== state.listLoadId || target !== state.target) return;
    state.apps = Array.isArray(answer?.apps) ? answer.apps : [];
    drawApps(state.apps);
  } catch (err) {
    if (loadId !== state.listLoadId || target !== state.target) return;
    const area = listArea();
    if (area) area.innerHTML = listStates.error(err?.message);
  }
}

export const findApp = (solutionId) => state.apps.find((app) => String(app.solution_id) === solutionId) ?? null;
