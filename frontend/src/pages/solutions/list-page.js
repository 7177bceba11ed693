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
// Cards added per batch as the end of the grid comes near; the first draw adds only what
// fills the first screen (and a row more), so the page is painted before the rest is built.
const CARD_BATCH = 48;
const PRELOAD_MARGIN = '800px';
// The grid's layout (solutions.css): the narrowest column, the gap, and about a card's height.
const CARD_MIN_WIDTH = 280;
const GRID_GAP = 20;
const CARD_HEIGHT = 340;

const page = {
  solutions: [],
  groups: [],
  filters: createFilterState(),
  // Numbers each load so that an answer arriving after a newer load (or after the user
  // left the page) is dropped instead of drawn over whatever is on screen now.
  loadId: 0,
  // Watches the end of the grid while cards remain to be drawn.
  moreObserver: null,
  // Requests started at start-up, before the page: {locale, answer}, taken by the first load.
  prefetched: null,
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
  // Watched from the frame after the first paint, so the next batch never delays it.
  const observer = page.moreObserver;
  requestAnimationFrame(() =>
    setTimeout(() => {
      if (page.moreObserver === observer && sentinel.isConnected) observer.observe(sentinel);
    }),
  );
}

/** @returns {number} cards enough to fill the content area's first screen and a row more */
function firstScreenCards(area) {
  const columns = Math.max(1, Math.floor((area.clientWidth + GRID_GAP) / (CARD_MIN_WIDTH + GRID_GAP)));
  const rows = Math.ceil((area.clientHeight || window.innerHeight) / CARD_HEIGHT) + 1;
  return Math.min(CARD_BATCH, columns * rows);
}

/** Draws the page from the kept data; the performance marks feed bench/catalogue_render. */
function draw() {
  const area = contentArea();
  if (!area) return;
  performance.mark('solutions-list:draw-start');
  page.moreObserver?.disconnect();
  const shown = filterSolutions(page.solutions, page.filters);
  const first = shown.slice(0, firstScreenCards(area));
  area.innerHTML = listPage(first, shown.length > first.length, page.groups, page.filters);
  drawMoreWhileScrolling(area, shown.slice(first.length));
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

const fetchCatalogue = (locale) => Promise.all([solutionsApi.list(locale), solutionsApi.deviceGroups(locale)]);

/**
 * Starts the list's requests at start-up, ahead of the shell's own, when the list is the
 * first page; its first load takes the answer instead of asking again.
 */
export function prefetchSolutionsList(locale = i18n.locale) {
  performance.mark('solutions-list:load-start');
  const answer = fetchCatalogue(locale);
  // A failure is reported by the load that takes the answer.
  answer.catch(() => {});
  page.prefetched = { locale, answer };
}

/** @returns {Promise|null} the prefetched answer for this locale, once */
function takePrefetched(locale) {
  const prefetched = page.prefetched;
  page.prefetched = null;
  return prefetched?.locale === locale ? prefetched.answer : null;
}

async function load() {
  const area = contentArea();
  if (!area) return;
  installImageFallbacks();
  installClickHandler();
  const loadId = ++page.loadId;
  page.moreObserver?.disconnect();
  const locale = i18n.locale;
  const prefetched = takePrefetched(locale);
  if (!prefetched) performance.mark('solutions-list:load-start');
  area.innerHTML = skeletonPage();
  try {
    const [solutions, groupAnswer] = await (prefetched ?? fetchCatalogue(locale));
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
