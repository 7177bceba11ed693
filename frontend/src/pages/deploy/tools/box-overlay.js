/** The built-in drawing of detection answers: boxes with labels in palette colours. */
import { atPath } from './tool-frame.js';

export const BOX_PALETTE = [
  '#FF3838',
  '#FF9D97',
  '#FF701F',
  '#FFB21D',
  '#CFD231',
  '#48F90A',
  '#92CC17',
  '#3DDB86',
  '#1A9334',
  '#00D4BB',
  '#2C99A8',
  '#00C2FF',
  '#344593',
  '#6473FF',
  '#0018EC',
  '#8438FF',
  '#520085',
  '#CB38FF',
  '#FF95C8',
  '#FF37C7',
];

export const OVERLAY_DEFAULTS = {
  label_path: 'predictions[].class',
  confidence_path: 'predictions[].confidence',
  box_path: 'predictions[].box',
  box_format: 'xyxy',
};

const listPart = (path) => String(path).split('[]')[0];
const fieldPart = (path) => {
  const at = String(path).indexOf('[].');
  return at < 0 ? '' : String(path).slice(at + 3);
};

const pick = (box, name, index) => (box[name] !== undefined && box[name] !== null ? box[name] : box[index]);

/** Corners {x1, y1, x2, y2} of a box in `xyxy` or `xywh` form (object fields or array elements). */
export function boxCorners(box, format) {
  if (format === 'xywh') {
    const x = Number(pick(box, 'x', 0));
    const y = Number(pick(box, 'y', 1));
    return { x1: x, y1: y, x2: x + Number(pick(box, 'w', 2)), y2: y + Number(pick(box, 'h', 3)) };
  }
  return {
    x1: Number(pick(box, 'x1', 0)),
    y1: Number(pick(box, 'y1', 1)),
    x2: Number(pick(box, 'x2', 2)),
    y2: Number(pick(box, 'y2', 3)),
  };
}

/** The detections of an answer as {label, confidence, corners, color}. */
export function detections(answer, overlay = {}) {
  const settings = { ...OVERLAY_DEFAULTS, ...overlay };
  const items = atPath(answer, listPart(settings.label_path));
  if (!Array.isArray(items)) return [];
  const colors = new Map();
  const found = [];
  for (const item of items) {
    const box = atPath(item, fieldPart(settings.box_path));
    if (box === undefined || box === null) continue;
    const label = atPath(item, fieldPart(settings.label_path)) ?? 'unknown';
    const confidence = Number(atPath(item, fieldPart(settings.confidence_path)) ?? 0);
    if (!colors.has(label)) colors.set(label, BOX_PALETTE[colors.size % BOX_PALETTE.length]);
    found.push({ label, confidence, corners: boxCorners(box, settings.box_format), color: colors.get(label) });
  }
  return found;
}

/** Draws the image and its detections on `context`. */
export function drawDetections(context, image, answer, overlay) {
  context.drawImage(image, 0, 0);
  context.font = '14px sans-serif';
  for (const { label, confidence, corners, color } of detections(answer, overlay)) {
    const { x1, y1, x2, y2 } = corners;
    context.strokeStyle = color;
    context.lineWidth = 2;
    context.strokeRect(x1, y1, x2 - x1, y2 - y1);
    const text = `${label} ${Math.round(confidence * 100)}%`;
    const width = context.measureText(text).width + 8;
    context.fillStyle = color;
    context.fillRect(x1, y1 - 20, width, 20);
    context.fillStyle = '#FFFFFF';
    context.fillText(text, x1 + 4, y1 - 5);
  }
}
