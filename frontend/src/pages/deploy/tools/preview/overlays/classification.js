/** The `classification` overlay: the top classes as bars with their confidence. */
import { OVERLAY_STYLE, classColor, firstList, percentOf } from './style.js';

const MAX_ENTRIES = 5;
const FIRST_Y = 30;
const STEP = 26;
const BAR_WIDTH = 200;
const BAR_HEIGHT = 20;

export function classificationEntries(payload) {
  const entries = firstList(payload, ['classifications', 'predictions']);
  if (entries.length === 0 && payload?.class !== undefined && payload?.class !== null)
    return [{ class: payload.class, confidence: payload.confidence }];
  return entries;
}

export function drawClassifications(ctx, payload) {
  ctx.font = OVERLAY_STYLE.labelFont;
  classificationEntries(payload)
    .slice(0, MAX_ENTRIES)
    .forEach((entry, index) => {
      const y = FIRST_Y + index * STEP;
      ctx.fillStyle = 'rgba(0, 0, 0, 0.5)';
      ctx.fillRect(10, y - 16, BAR_WIDTH, BAR_HEIGHT);
      const name = entry?.class ?? entry?.label ?? entry?.name ?? '';
      const percent = percentOf(entry?.confidence);
      if (percent !== null) {
        ctx.fillStyle = classColor(index);
        ctx.fillRect(10, y - 16, BAR_WIDTH * Number(entry.confidence), BAR_HEIGHT);
      }
      ctx.fillStyle = OVERLAY_STYLE.labelColor;
      ctx.fillText(percent === null ? `${name}` : `${name}: ${percent}%`, 14, y);
    });
}
