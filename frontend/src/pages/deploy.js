import { createUnavailablePage } from './not-available.js';

export const renderDeployPage = createUnavailablePage('deploy', 'deploy.title');

/** Releases the deploy page's live resources; this stand-in holds none. */
export function teardownDeployPage() {}
