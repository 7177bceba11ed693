import { createUnavailablePage } from './not-available.js';

export const renderSettingsPage = createUnavailablePage('settings', 'nav.settings');
