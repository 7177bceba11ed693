/**
 * The solution detail page (route `solution` with `{id}`): hero carousel, sticky header
 * with "Start Deployment", description, usage notes, interfaces, demos, the device
 * configurator, links and partners. Loaded afresh on every visit; keeps nothing between
 * loads.
 */
import { solutionsApi } from '../../core/api/solutions.js';
import { isFocusModeEnabled } from '../../core/focus-mode.js';
import { i18n, onLocaleChange, t } from '../../core/i18n.js';
import { router } from '../../core/router.js';
import { openExternal } from '../../core/shell-bridge.js';
import { Toast } from '../../core/toast.js';
import { renderContentHtml } from '../../core/content-html.js';
import { splitDescription } from './description.js';
import { hasDeviceGroups } from './device-selection.js';
import { DeviceConfigurator } from './device-configurator.js';
import {
  backButton,
  demosSection,
  detailError,
  detailSkeleton,
  editorContainer,
  interfacesSection,
  linksContent,
  markdownBlock,
  partnersSection,
  stickyHeader,
  usageBlock,
} from './detail-view.js';
import { isEditorEnabled } from '../../core/editor-state.js';
import { mountSolutionEditor } from './editor-hooks.js';
import { carouselItems, heroCarousel, startCarousel } from './hero-carousel.js';
import { closeMediaViewer, openMediaViewer } from './media-viewer.js';
import { installImageFallbacks } from './placeholders.js';
import { watchStickyHeader } from './sticky-header.js';

const ROUTE = 'solution';

/** Module state, replaced on every load. */
let current = {
  loadId: 0,
  solution: null,
  configurator: null,
  cleanups: [],
};

const contentArea = () => document.getElementById('content-area');

function releasePrevious() {
  for (const cleanup of current.cleanups) cleanup();
  current.configurator?.destroy();
  closeMediaViewer();
  current = { loadId: current.loadId, solution: null, configurator: null, cleanups: [] };
}

/** The page's markup for a loaded solution. */
function pageMarkup(solution, parts, items) {
  const showConfigurator = hasDeviceGroups(solution.presets);
  return `
    ${backButton(isFocusModeEnabled())}
    <div class="solution-detail">
      <div class="solution-intro">
        ${heroCarousel(items)}
        ${stickyHeader(solution)}
        ${markdownBlock(parts.main, 'markdown-content-intro')}
      </div>
      ${usageBlock(parts.usage, solution.input_requirements)}
      ${interfacesSection(solution)}
      ${demosSection(solution)}
      ${showConfigurator ? '<section class="solution-section device-configurator"></section>' : ''}
      ${editorContainer('gallery')}
      ${editorContainer('presets')}
      ${markdownBlock(parts.comparison, 'markdown-content-comparison')}
      <div id="solution-links-section" class="solution-links"></div>
      ${partnersSection(solution)}
    </div>`;
}

function showLinks(root, preset, solution) {
  const section = root.querySelector('#solution-links-section');
  if (!section) return;
  section.innerHTML = linksContent(preset, solution);
  section.hidden = section.innerHTML === '';
}

function onPageClick(event, solution) {
  const target = event.target instanceof Element ? event.target : null;
  if (!target) return;
  const external = target.closest('a[data-external-url]');
  if (external) {
    event.preventDefault();
    openExternal(external.dataset.externalUrl);
    return;
  }
  if (target.closest('#back-btn')) {
    router.navigate('solutions', {});
    return;
  }
  if (target.closest('#start-deploy-btn')) {
    const presetId = current.configurator?.presetId;
    router.navigate('deploy', presetId ? { id: solution.id, preset: presetId } : { id: solution.id });
    return;
  }
  const demo = target.closest('.demo-link[data-demo-id]');
  if (demo) {
    event.preventDefault();
    router.navigate('solution', { id: demo.dataset.demoId });
  }
}

function draw(area, solution) {
  const description = splitDescription(solution.description);
  const parts = {
    main: renderContentHtml(description.main, solution.id),
    usage: renderContentHtml(description.usage, solution.id),
    comparison: renderContentHtml(description.comparison, solution.id),
  };
  const items = carouselItems(solution);
  const root = document.createElement('div');
  root.className = 'solution-page';
  root.innerHTML = pageMarkup(solution, parts, items);
  area.replaceChildren(root);

  root.addEventListener('click', (event) => onPageClick(event, solution));
  const carousel = root.querySelector('.hero-carousel');
  current.cleanups.push(startCarousel(carousel, (index) => openMediaViewer(items, index)));
  current.cleanups.push(watchStickyHeader(area, root.querySelector('#solution-sticky-header')));

  const configuratorRoot = root.querySelector('.device-configurator');
  if (configuratorRoot) {
    current.configurator = new DeviceConfigurator(configuratorRoot, solution, (preset) =>
      showLinks(root, preset, solution),
    );
    current.configurator.render();
  }
  showLinks(root, current.configurator?.preset ?? null, solution);

  if (isEditorEnabled()) current.cleanups.push(mountSolutionEditor({ solution, root }));
}

async function load(id) {
  const area = contentArea();
  if (!area) return;
  installImageFallbacks();
  releasePrevious();
  const loadId = ++current.loadId;
  const backHidden = isFocusModeEnabled();
  area.innerHTML = detailSkeleton(backHidden);
  const bindBack = () =>
    area.querySelector('#back-btn')?.addEventListener('click', () => router.navigate('solutions', {}));
  bindBack();
  // An answer that arrives after a newer load, or after the user left, is dropped.
  const stillWanted = () =>
    loadId === current.loadId && router.currentRoute === ROUTE && router.currentParams?.id === id;
  try {
    const solution = await solutionsApi.get(id, i18n.locale);
    if (!stillWanted()) return;
    current.solution = solution;
    draw(area, solution);
  } catch (err) {
    if (!stillWanted()) return;
    console.error('Failed to load solution:', err);
    Toast.error(`${t('common.error')}: ${err.message}`);
    area.innerHTML = detailError(err.message, backHidden);
    bindBack();
  }
}

onLocaleChange(() => {
  if (router.currentRoute === ROUTE && router.currentParams?.id) load(router.currentParams.id);
});

/** Route handler of `solution`. */
export function renderSolutionPage(params = {}) {
  return load(params.id);
}
