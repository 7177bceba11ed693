/**
 * The application's router hooks: the guard that runs before every page change and the
 * bookkeeping after it. Dependencies are passed in so that the rules stay testable.
 */

const EDITING_GUARD_MESSAGE = '您正在编辑内容。修改已自动保存到磁盘。确定离开并退出编辑模式吗？';
const APP_NAME = 'Orvanta Solution';

const TITLE_KEYS = {
  solutions: 'nav.solutions',
  solution: 'nav.solutions',
  deploy: 'deploy.title',
  devices: 'nav.devices',
  deployments: 'nav.deployments',
  management: 'nav.management',
  settings: 'nav.settings',
};

/** @returns {string} the message key of a route's page title */
export const pageTitleKey = (route) => TITLE_KEYS[route] ?? 'nav.solutions';

/** @returns {string} the sidebar item that stands for a route */
export const navItemFor = (route) => (route === 'solution' || route === 'deploy' ? 'solutions' : route);

/**
 * @param {object} deps
 * @param {() => {active: boolean, solutionId: string|null}} deps.getEditorState
 * @param {(message: string) => Promise<boolean>} deps.confirm
 * @param {() => void} deps.exitEdit
 * @param {() => void} deps.teardownDeploy releases the deploy page's live resources
 * @param {(route: string) => boolean} [deps.hasRoute] whether the router can show a route
 * @param {() => boolean} deps.isFocusModeEnabled
 * @param {() => string|null} deps.getFocusSolutionId
 * @param {(route: string, params: object) => void} deps.navigate
 * @returns {Function} the before-hook (to, toParams, from, fromParams) → boolean
 */
export function createBeforeHook(deps) {
  return async (to, toParams, from, fromParams) => {
    const editor = deps.getEditorState();
    if (editor.active) {
      const staysOnEditedSolution =
        from === 'solution' &&
        to === 'solution' &&
        fromParams?.id === editor.solutionId &&
        toParams?.id === editor.solutionId;
      if (!staysOnEditedSolution) {
        if (!(await deps.confirm(EDITING_GUARD_MESSAGE))) return false;
        deps.exitEdit();
      }
    }

    if (to === 'solutions' && deps.isFocusModeEnabled()) {
      const id = deps.getFocusSolutionId();
      if (id) {
        // Let the cancelled navigation finish before the redirect starts; the redirect
        // passes this hook again and tears the deploy page down then.
        setTimeout(() => deps.navigate('solution', { id }), 0);
        return false;
      }
    }

    // Last, so that a cancelled navigation or an unknown route leaves the page working.
    const known = deps.hasRoute ? deps.hasRoute(to) : true;
    if (from === 'deploy' && known) deps.teardownDeploy();
    return true;
  };
}

/**
 * @param {object} deps
 * @param {Document} deps.doc
 * @param {(key: string) => string} deps.translate
 * @param {(route: string, params: object) => void} deps.reportNavigation
 * @returns {Function} the after-hook (to, toParams)
 */
export function createAfterHook({ doc, translate, reportNavigation }) {
  return (to, toParams) => {
    const key = pageTitleKey(to);
    const heading = doc.getElementById('page-title');
    if (heading) {
      heading.textContent = translate(key);
      heading.setAttribute('data-i18n', key);
    }
    doc.title = `${translate(key)} - ${APP_NAME}`;

    const activePage = navItemFor(to);
    for (const item of doc.querySelectorAll('.nav-item')) {
      item.classList.toggle('active', item.dataset.page === activePage);
      if (item.dataset.page === activePage) item.setAttribute('aria-current', 'page');
      else item.removeAttribute('aria-current');
    }

    reportNavigation(to, toParams);
  };
}

/** Keeps the document title in the current language after a locale change. */
export function refreshDocumentTitle(doc, translate) {
  const key = doc.getElementById('page-title')?.getAttribute('data-i18n');
  if (key) doc.title = `${translate(key)} - ${APP_NAME}`;
}
