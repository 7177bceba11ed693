import { createUnavailablePage } from './not-available.js';

export const renderDevicesPage = createUnavailablePage('devices', 'nav.devices');
