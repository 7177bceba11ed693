/** Inline SVG icons of the deployment history (stroke icons, current colour). */
import { icons, svgIcon } from '../../core/icons.js';

const svg = (paths, size = 16) => svgIcon(paths, size);

export const historyIcons = {
  check: svg('<path d="M20 6 9 17l-5-5"/>'),
  cross: svg('<path d="M18 6 6 18M6 6l12 12"/>'),
  arrowRight: svg('<path d="M5 12h14M12 5l7 7-7 7"/>'),
  circle: svg('<circle cx="12" cy="12" r="9"/>'),
  chevronDown: svg('<path d="m6 9 6 6 6-6"/>'),
  trash: icons.trash,
  history: svg('<path d="M3 12a9 9 0 1 0 3-6.7L3 8"/><path d="M3 3v5h5M12 7v5l4 2"/>', 48),
};
