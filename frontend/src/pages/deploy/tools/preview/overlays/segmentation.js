/** The `segmentation` overlay: class masks, one canvas pixel per mask cell. */
import {
  OVERLAY_STYLE,
  classColor,
  drawLabel,
  firstList,
  paintCells,
  payloadScale,
  percentOf,
  rgbOf,
} from './style.js';

const LABEL_X = 10;
const LABEL_Y = 20;
const LABEL_STEP = 24;

export function drawMasks(ctx, payload, canvas) {
  const scale = payloadScale(payload, canvas);
  const masks = firstList(payload, ['masks', 'segments']);
  const alpha = Math.floor(OVERLAY_STYLE.maskOpacity * 255);
  const grids = masks.map((mask, position) => {
    const grid = Array.isArray(mask) ? mask : mask?.mask;
    const index = mask?.class_id !== undefined && mask?.class_id !== null ? Number(mask.class_id) : position;
    const color = [...rgbOf(classColor(index)), alpha];
    return { grid, colorOf: (value) => (value > 0.5 ? color : null) };
  });
  paintCells(ctx, canvas, grids, scale);
  masks.forEach((mask, position) => {
    if (Array.isArray(mask) || mask?.class === undefined || mask?.class === null) return;
    const index = mask.class_id !== undefined && mask.class_id !== null ? Number(mask.class_id) : position;
    const percent = percentOf(mask.confidence);
    const text = percent === null ? `${mask.class}` : `${mask.class} ${percent}%`;
    drawLabel(ctx, text, LABEL_X, LABEL_Y + LABEL_STEP * position, classColor(index));
  });
}
