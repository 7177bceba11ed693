/** The application's route table and router hooks, registered once at start-up. */
import { renderDeployPage, teardownDeployPage } from '../pages/deploy.js';
import { renderDeploymentsPage } from '../pages/deployments/deployments-page.js';
import { renderDevicesPage } from '../pages/devices/devices-page.js';
import { renderManagementPage } from '../pages/management/management-page.js';
import { renderSettingsPage } from '../pages/settings/settings-page.js';
import { renderSolutionPage } from '../pages/solutions/detail-page.js';
import { renderSolutionsPage } from '../pages/solutions/list-page.js';
import { aiBridge } from './api/ai-bridge.js';
import { confirmDialog } from './dialogs.js';
import { exitEdit, getState } from './editor-state.js';
import { getFocusSolutionId, isFocusModeEnabled } from './focus-mode.js';
import { t } from './i18n.js';
import { createAfterHook, createBeforeHook } from './navigation-hooks.js';
import { closePageOverlays } from './page-overlays.js';

// Once a navigation is certain (its guards passed and the route exists), the overlays of
// the page that is left close before the new page draws: none may act on a page not shown.
const page = (render) => (params) => {
  closePageOverlays(document);
  return render(params);
};

/** @param {import('./router.js').Router} router */
export function registerRoutes(router) {
  router
    .register('solutions', page(renderSolutionsPage))
    .register('solution', page(renderSolutionPage))
    .register('deploy', page(renderDeployPage))
    .register('devices', page(renderDevicesPage))
    .register('deployments', page(renderDeploymentsPage))
    .register('management', page(renderManagementPage))
    .register('settings', page(renderSettingsPage));

  router.beforeEach(
    createBeforeHook({
      getEditorState: getState,
      confirm: (message) => confirmDialog(message),
      exitEdit,
      teardownDeploy: teardownDeployPage,
      hasRoute: (name) => router.routes.has(name),
      isFocusModeEnabled,
      getFocusSolutionId,
      navigate: (route, params) => router.navigate(route, params),
    }),
  );
  router.afterEach(createAfterHook({ doc: document, translate: t, reportNavigation: aiBridge.reportNavigation }));
}
