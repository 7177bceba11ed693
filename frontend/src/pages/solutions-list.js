import { createUnavailablePage } from './not-available.js';

export const renderSolutionsPage = createUnavailablePage('solutions', 'nav.solutions');
