/**
 * Start-up: waits for the backend, reads its health and metadata, localises the shell,
 * wires the navigation, renders the first page and then lifts the splash screen.
 */
import { onActivationKeydown } from '../components/keyboard-activation.js';
import { attachAnnouncer } from '../components/live-announcer.js';
import { onTabKeydown } from '../components/tabs.js';
import { systemApi } from './api/system.js';
import { getMeta } from './api/meta.js';
import { waitForBackend } from './backend.js';
import {
  checkAppUpdateSilently,
  checkContentUpdatesSilently,
  initPluginManager,
  isAutoUpdateEnabled,
  isRetryPending,
  startAiCommandLoop,
} from './feature-hooks.js';
import { setDefaultFocusSolution } from './focus-mode.js';
import { isHostMode } from './host.js';
import { i18n, onLocaleChange, t } from './i18n.js';
import { refreshDocumentTitle } from './navigation-hooks.js';
import { parseHash, router } from './router.js';
import { Toast } from './toast.js';
import { registerRoutes } from './routes.js';
import { prefetchSolutionsList } from '../pages/solutions/list-page.js';

const SPLASH_FADE_MS = 400;
const APP_UPDATE_DELAY_MS = 3000;
const CONTENT_UPDATE_DELAY_MS = 5000;
const STARTUP_FAILED = 'Failed to start. Please restart the application.';

async function loadAppMeta() {
  try {
    window.__APP_META__ = await getMeta();
  } catch {
    window.__APP_META__ = { editor_enabled: false };
  }
}

async function loadDefaultFocusSolution() {
  try {
    const health = await systemApi.health();
    setDefaultFocusSolution(health?.focus_solution_id);
  } catch {
    // Without health data there is simply no default focus solution.
  }
}

function wireLanguageButton() {
  const label = document.getElementById('current-lang');
  const showLocale = () => {
    if (label) label.textContent = i18n.locale.toUpperCase();
  };
  showLocale();
  onLocaleChange(() => {
    showLocale();
    refreshDocumentTitle(document, t);
  });
  document.getElementById('lang-toggle')?.addEventListener('click', () => i18n.toggle());
}

// Keys and announcements shared by every page: arrow keys in tab lists, Enter/Space on
// elements acting as buttons or links, and the toast
// stack as a live region present before the first toast (late regions are not announced).
function wireAccessibility() {
  document.addEventListener('keydown', onTabKeydown);
  document.addEventListener('keydown', onActivationKeydown);
  Toast.attach();
  attachAnnouncer();
}

function wireNavigation() {
  for (const item of document.querySelectorAll('.nav-item[data-page]')) {
    item.addEventListener('click', (event) => {
      event.preventDefault();
      router.navigate(item.dataset.page, {});
    });
  }
}

function hideSplash(splash, app) {
  splash?.classList.add('hidden');
  if (app) app.style.display = 'flex';
  setTimeout(() => splash?.remove(), SPLASH_FADE_MS);
}

function scheduleUpdateChecks() {
  if (isHostMode && (isAutoUpdateEnabled() || isRetryPending())) {
    setTimeout(() => checkAppUpdateSilently(), APP_UPDATE_DELAY_MS);
  }
  setTimeout(() => checkContentUpdatesSilently(), CONTENT_UPDATE_DELAY_MS);
}

/** The start-up sequence; the splash stays up when it fails. */
export async function initApp() {
  const splash = document.getElementById('splash-screen');
  const status = document.getElementById('splash-status');
  const app = document.getElementById('app');
  const setStatus = (text) => {
    if (status) status.textContent = text;
  };

  try {
    if (isHostMode) setStatus('Starting backend...');
    await waitForBackend();
    setStatus('Loading...');
    // The catalogue, the usual first page, asks first; health and metadata meanwhile.
    if (parseHash(window.location.hash).name === 'solutions') prefetchSolutionsList();
    await Promise.all([loadDefaultFocusSolution(), loadAppMeta()]);

    i18n.updateDOM();
    wireLanguageButton();
    wireNavigation();
    wireAccessibility();

    registerRoutes(router);
    startAiCommandLoop();
    router.init();

    initPluginManager().catch((err) => console.debug('Plugin init:', err));
    hideSplash(splash, app);
    scheduleUpdateChecks();
  } catch (err) {
    console.error('Application initialization failed:', err);
    if (!isHostMode) setStatus(STARTUP_FAILED);
  }
}
