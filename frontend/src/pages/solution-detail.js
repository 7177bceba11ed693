import { createUnavailablePage } from './not-available.js';

export const renderSolutionPage = createUnavailablePage('solution', 'nav.solutions');
