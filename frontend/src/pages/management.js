import { createUnavailablePage } from './not-available.js';

export const renderManagementPage = createUnavailablePage('management', 'nav.management');
