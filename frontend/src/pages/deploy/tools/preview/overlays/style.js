/** The look shared by the built-in overlay renderers and the helpers they draw with. */

export const OVERLAY_STYLE = Object.freeze({
  boxLineWidth: 2,
  boxFillOpacity: 0.1,
  labelFont: '14px Inter, sans-serif',
  labelColor: '#ffffff',
  labelPadding: 4,
  keypointRadius: 4,
  skeletonLineWidth: 2,
  maskOpacity: 0.4,
  colors: Object.freeze([
    '#8CC63F',
    '#FF6B6B',
    '#4ECDC4',
    '#FFE66D',
    '#95E1D3',
    '#F38181',
    '#AA96DA',
    '#FCBAD3',
    '#A8D8EA',
    '#FF9F43',
  ]),
});

/** The class colour of index `i` (the list repeats). */
export function classColor(index) {
  const colors = OVERLAY_STYLE.colors;
  const i = Number.isFinite(index) ? Math.abs(Math.trunc(index)) : 0;
  return colors[i % colors.length];
}

/** `#rrggbb` as [r, g, b]. */
export function rgbOf(hex) {
  const value = Number.parseInt(hex.slice(1), 16);
  return [(value >> 16) & 255, (value >> 8) & 255, value & 255];
}

/** Factors from the device's frame pixels to the canvas. */
export function payloadScale(payload, canvas) {
  const frameWidth = Number(payload?.frame_width ?? payload?.width) || 640;
  const frameHeight = Number(payload?.frame_height ?? payload?.height) || 480;
  return { x: canvas.width / frameWidth, y: canvas.height / frameHeight };
}

/**
 * A label: its background from (x - pad, y - ascent - pad), then the white text at (x, y).
 * Sets the label font unless the caller already did (`fontSet`, for many labels at once).
 */
export function drawLabel(ctx, text, x, y, background, fontSet = false) {
  const pad = OVERLAY_STYLE.labelPadding;
  if (!fontSet) ctx.font = OVERLAY_STYLE.labelFont;
  const metrics = ctx.measureText(text);
  const ascent = metrics.actualBoundingBoxAscent ?? 0;
  const descent = metrics.actualBoundingBoxDescent ?? 0;
  ctx.fillStyle = background;
  ctx.fillRect(x - pad, y - ascent - pad, metrics.width + 2 * pad, ascent + descent + 2 * pad);
  ctx.fillStyle = OVERLAY_STYLE.labelColor;
  ctx.fillText(text, x, y);
}

/** A confidence as a rounded percentage, or null when there is none. */
export function percentOf(value) {
  const number = Number(value);
  return value === undefined || value === null || !Number.isFinite(number) ? null : Math.round(number * 100);
}

/** The first of `names` that the payload holds as a list, else an empty list. */
export function firstList(payload, names) {
  for (const name of names) if (Array.isArray(payload?.[name])) return payload[name];
  return [];
}

/**
 * Paints one canvas pixel per grid cell that `colorOf(value)` gives an [r, g, b, a] for,
 * through one image buffer of the canvas's size.
 */
export function paintCells(ctx, canvas, grids, scale) {
  const { width, height } = canvas;
  if (!width || !height) return;
  const image = ctx.getImageData(0, 0, width, height);
  const data = image.data;
  for (const { grid, colorOf } of grids) {
    if (!Array.isArray(grid)) continue;
    grid.forEach((row, r) => {
      if (!Array.isArray(row)) return;
      const y = Math.floor(r * scale.y);
      if (y < 0 || y >= height) return;
      row.forEach((value, c) => {
        const color = colorOf(Number(value));
        if (!color) return;
        const x = Math.floor(c * scale.x);
        if (x < 0 || x >= width) return;
        const at = (y * width + x) * 4;
        data[at] = color[0];
        data[at + 1] = color[1];
        data[at + 2] = color[2];
        data[at + 3] = color[3];
      });
    });
  }
  ctx.putImageData(image, 0, 0);
}
