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

/** @param {import('./router.js').Router} router */
export function registerRoutes(router) {
  router
    .register('solutions', renderSolutionsPage)
    .register('solution', renderSolutionPage)
    .register('deploy', renderDeployPage)
    .register('devices', renderDevicesPage)
    .register('deployments', renderDeploymentsPage)
    .register('management', renderManagementPage)
    .register('settings', renderSettingsPage);

  router.beforeEach(
    createBeforeHook({
      getEditorState: getState,
      confirm: (message) => confirmDialog(message),
      exitEdit,
      teardownDeploy: teardownDeployPage,
      isFocusModeEnabled,
      getFocusSolutionId,
      navigate: (route, params) => router.navigate(route, params),
    }),
  );
  router.afterEach(
    createAfterHook({
      doc: document,
      translate: t,
      reportNavigation: aiBridge.reportNavigation,
      closeOverlays: () => closePageOverlays(document),
    }),
  );
}
