/** The `bbox` overlay: rectangles with class labels. */
import { OVERLAY_STYLE, classColor, drawLabel, firstList, payloadScale, percentOf, rgbOf } from './style.js';

const numbers = (values) => values.every((value) => Number.isFinite(Number(value)));

/** The item's rectangle as {x, y, width, height} in frame pixels, or null. */
export function boxOf(item) {
  if (Array.isArray(item?.bbox) && item.bbox.length >= 4 && numbers(item.bbox.slice(0, 4))) {
    const [a, b, c, d] = item.bbox.map(Number);
    // Corner pairs when the second point cannot be a size.
    if (c < a || d < b) return { x: a, y: b, width: c - a, height: d - b };
    return { x: a, y: b, width: c, height: d };
  }
  const width = item?.width ?? item?.w;
  const height = item?.height ?? item?.h;
  if (item && 'x' in item && 'y' in item && width !== undefined && height !== undefined) {
    if (numbers([item.x, item.y, width, height]))
      return { x: Number(item.x), y: Number(item.y), width: Number(width), height: Number(height) };
  }
  if (item && numbers([item.x1, item.y1, item.x2, item.y2]) && ['x1', 'y1', 'x2', 'y2'].every((k) => k in item)) {
    return { x: Number(item.x1), y: Number(item.y1), width: item.x2 - item.x1, height: item.y2 - item.y1 };
  }
  return null;
}

export function labelText(item, index) {
  const name = item.class ?? item.label ?? item.name ?? `Class ${index}`;
  const percent = percentOf(item.confidence ?? item.score ?? item.prob);
  return percent === null ? String(name) : `${name} ${percent}%`;
}

// The box fill colours: a colour's alpha gives the same blend as the global one, without
// switching the context's alpha twice per box.
const FILLS = new Map(
  OVERLAY_STYLE.colors.map((color) => [color, `rgba(${rgbOf(color).join(', ')}, ${OVERLAY_STYLE.boxFillOpacity})`]),
);

export function drawBoxes(ctx, payload, canvas) {
  const scale = payloadScale(payload, canvas);
  const items = firstList(payload, ['detections', 'boxes', 'results']);
  // Set once per frame: every box and label shares them.
  ctx.lineWidth = OVERLAY_STYLE.boxLineWidth;
  ctx.font = OVERLAY_STYLE.labelFont;
  items.forEach((item, position) => {
    const box = boxOf(item);
    if (!box) return;
    const index = item.class_id !== undefined && item.class_id !== null ? Number(item.class_id) : position;
    const color = classColor(index);
    const x = box.x * scale.x;
    const y = box.y * scale.y;
    const width = box.width * scale.x;
    const height = box.height * scale.y;
    ctx.fillStyle = FILLS.get(color);
    ctx.fillRect(x, y, width, height);
    ctx.strokeStyle = color;
    ctx.strokeRect(x, y, width, height);
    drawLabel(ctx, labelText(item, index), x, y - 4, color, true);
  });
}
