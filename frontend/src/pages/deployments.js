import { createUnavailablePage } from './not-available.js';

export const renderDeploymentsPage = createUnavailablePage('deployments', 'nav.deployments');
