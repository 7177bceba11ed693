/**
 * Shows the deploy page as the router does: the route is current before its handler runs
 * (the page draws an answer only while it is still the page on screen).
 */
import { router } from '../../src/core/router.js';
import { renderDeployPage } from '../../src/pages/deploy.js';

export async function openDeployRoute(params) {
  router.currentRoute = 'deploy';
  router.currentParams = params;
  await renderDeployPage(params);
}
