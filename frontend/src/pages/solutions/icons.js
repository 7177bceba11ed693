/** Inline SVG icons of the catalogue pages (stroke icons in the current colour). */
const svg = (paths, size = 16) =>
  `<svg viewBox="0 0 24 24" width="${size}" height="${size}" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">${paths}</svg>`;

export const catalogueIcons = {
  code: svg('<path d="m16 18 6-6-6-6M8 6l-6 6 6 6"/>', 14),
  grid: svg(
    '<rect x="3" y="3" width="7" height="7" rx="1"/><rect x="14" y="3" width="7" height="7" rx="1"/><rect x="3" y="14" width="7" height="7" rx="1"/><rect x="14" y="14" width="7" height="7" rx="1"/>',
    14,
  ),
  chevronDown: svg('<path d="m6 9 6 6 6-6"/>', 14),
  chevronLeft: svg('<path d="m15 18-6-6 6-6"/>', 24),
  chevronRight: svg('<path d="m9 18 6-6-6-6"/>', 24),
  arrowLeft: svg('<path d="M19 12H5M12 19l-7-7 7-7"/>'),
  close: svg('<path d="M18 6 6 18M6 6l12 12"/>', 14),
  info: svg('<circle cx="12" cy="12" r="10"/><path d="M12 16v-4M12 8h.01"/>', 14),
  check: svg('<path d="M20 6 9 17l-5-5"/>', 16),
  house: svg('<path d="m3 9 9-7 9 7v11a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z"/><path d="M9 22V12h6v10"/>', 28),
  box: svg(
    '<path d="M21 16V8a2 2 0 0 0-1-1.73l-7-4a2 2 0 0 0-2 0l-7 4A2 2 0 0 0 3 8v8a2 2 0 0 0 1 1.73l7 4a2 2 0 0 0 2 0l7-4A2 2 0 0 0 21 16z"/><path d="m3.27 6.96 8.73 5.05 8.73-5.05M12 22.08V12"/>',
    48,
  ),
  alert: svg('<circle cx="12" cy="12" r="10"/><path d="M12 8v4M12 16h.01"/>', 48),
  external: svg('<path d="M18 13v6a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2V8a2 2 0 0 1 2-2h6M15 3h6v6M10 14 21 3"/>', 14),
  mail: svg('<rect x="2" y="4" width="20" height="16" rx="2"/><path d="m22 7-10 6L2 7"/>', 14),
  play: svg('<path d="m5 3 14 9-14 9z"/>', 32),
};
