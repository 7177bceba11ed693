/**
 * The solutions list (route `solutions`): the catalogue as a grid of cards, narrowed by
 * solution type and by device. Filters and the open device group live for the whole
 * session; every filter change redraws from the kept data without asking the backend.
 */
import { redrawKeepingFocus } from '../../components/focus-keeper.js';
import { solutionsApi } from '../../core/api/solutions.js';
import { i18n, onLocaleChange, t } from '../../core/i18n.js';
import { router } from '../../core/router.js';
import { Toast } from '../../core/toast.js';
import { clearDevices, clickGroup, createFilterState, filterSolutions, toggleDevice } from './list-filter.js';
import { cards, emptyPage, errorPage, listPage, skeletonPage } from './list-view.js';
import { installImageFallbacks } from './placeholders.js';

const ROUTE = 'solutions';
// Cards drawn at once; more follow as the end of the grid comes near. Enough to fill a
// large window, few enough that a catalogue of any size draws within one frame.
const CARD_BATCH = 48;
const PRELOAD_MARGIN = '800px';

const page = {
  solutions: [],
  groups: [],
  filters: createFilterState(),
  // Numbers each load so that an answer arriving after a newer load (or after the user
  // left the page) is dropped instead of drawn over whatever is on screen now.
  loadId: 0,
  // Watches the end of the grid while cards remain to be drawn.
  moreObserver: null,
};

const contentArea = () => document.getElementById('content-area');
const isShown = () => router.currentRoute === ROUTE;

/** Appends the remaining cards batch by batch while the end of the grid is near. */
function drawMoreWhileScrolling(area, remaining) {
  const sentinel = area.querySelector('.solutions-grid-more');
  const grid = area.querySelector('.solutions-grid');
  if (!sentinel || !grid) return;
  let next = 0;
  page.moreObserver = new IntersectionObserver(
    (entries) => {
      if (!entries.some((entry) => entry.isIntersecting)) return;
      grid.insertAdjacentHTML('beforeend', cards(remaining.slice(next, next + CARD_BATCH)));
      next += CARD_BATCH;
      if (next >= remaining.length) {
        page.moreObserver.disconnect();
        sentinel.remove();
      } else {
        // Observe again so that a sentinel still in view triggers the next batch.
        page.moreObserver.unobserve(sentinel);
        page.moreObserver.observe(sentinel);
      }
    },
    { root: area, rootMargin: PRELOAD_MARGIN },
  );
  page.moreObserver.observe(sentinel);
}

/** Draws the page from the kept data; the performance marks feed bench/catalogue_render. */
function draw() {
  const area = contentArea();
  if (!area) return;
  performance.mark('solutions-list:draw-start');
  page.moreObserver?.disconnect();
  const shown = filterSolutions(page.solutions, page.filters);
  const first = shown.slice(0, CARD_BATCH);
  area.innerHTML = listPage(first, shown.length > first.length, page.groups, page.filters);
  drawMoreWhileScrolling(area, shown.slice(CARD_BATCH));
  performance.measure('solutions-list:draw', 'solutions-list:draw-start');
}

function onListClick(event) {
  const target = event.target instanceof Element ? event.target : null;
  if (!target || !isShown()) return;
  if (target.closest('#solutions-retry-btn')) {
    window.location.reload();
    return;
  }
  const filters = page.filters;
  let changed = false;
  if (filters.expandedGroup !== null && !target.closest('.device-filter')) {
    filters.expandedGroup = null;
    changed = true;
  }

  const card = target.closest('.solution-card[data-solution-id]');
  const tab = target.closest('.filter-tab[data-type]');
  const group = target.closest('.device-group-btn[data-group-id]');
  const tag = target.closest('.device-tag[data-ref]');
  if (card) {
    router.navigate('solution', { id: card.dataset.solutionId });
    return;
  }
  if (tab) filters.typeFilter = tab.dataset.type;
  else if (group) clickGroup(filters, group.dataset.groupId, page.groups);
  else if (tag) toggleDevice(filters, tag.dataset.ref);
  else if (target.closest('.device-filter-clear')) clearDevices(filters);
  else if (!changed) return;
  redrawKeepingFocus(draw);
}

let listenerInstalled = false;

/** One handler on the content area for the page's life; it acts only while the list is shown. */
function installClickHandler() {
  if (listenerInstalled) return;
  const area = contentArea();
  if (!area) return;
  area.addEventListener('click', onListClick);
  listenerInstalled = true;
}

async function load() {
  const area = contentArea();
  if (!area) return;
  installImageFallbacks();
  installClickHandler();
  const loadId = ++page.loadId;
  page.moreObserver?.disconnect();
  performance.mark('solutions-list:load-start');
  area.innerHTML = skeletonPage();
  const locale = i18n.locale;
  try {
    const [solutions, groupAnswer] = await Promise.all([solutionsApi.list(locale), solutionsApi.deviceGroups(locale)]);
    if (loadId !== page.loadId || !isShown()) return;
    page.solutions = Array.isArray(solutions) ? solutions : [];
    page.groups = Array.isArray(groupAnswer?.groups) ? groupAnswer.groups : [];
    if (page.solutions.length === 0) area.innerHTML = emptyPage();
    else draw();
  } catch (err) {
    if (loadId !== page.loadId || !isShown()) return;
    console.error('Failed to load solutions:', err);
    Toast.error(`${t('common.error')}: ${err.message}`);
    area.innerHTML = errorPage(err.message);
  }
}

onLocaleChange(() => {
  if (isShown()) load();
});

/** Route handler of `solutions`; parameters are ignored. */
export function renderSolutionsPage() {
  return load();
}
