/** The `heatmap` overlay: a blue-to-red ramp, one canvas pixel per grid cell. */
import { OVERLAY_STYLE, paintCells, payloadScale } from './style.js';

const MIN_VALUE = 0.1;

/** [r, g, b, a] of a cell value, or null when it is too small to show. */
export function heatColor(raw) {
  if (!Number.isFinite(raw) || raw < MIN_VALUE) return null;
  const v = Math.min(1, Math.max(0, raw));
  let rgb;
  if (v < 0.25) rgb = [0, Math.floor(4 * v * 255), 255];
  else if (v < 0.5) rgb = [0, 255, Math.floor((1 - 4 * (v - 0.25)) * 255)];
  else if (v < 0.75) rgb = [Math.floor(4 * (v - 0.5) * 255), 255, 0];
  else rgb = [255, Math.floor((1 - 4 * (v - 0.75)) * 255), 0];
  return [...rgb, Math.floor(v * OVERLAY_STYLE.maskOpacity * 255)];
}

export function drawHeatmap(ctx, payload, canvas) {
  const grid = payload?.heatmap ?? payload?.attention ?? payload?.saliency;
  paintCells(ctx, canvas, [{ grid, colorOf: heatColor }], payloadScale(payload, canvas));
}
