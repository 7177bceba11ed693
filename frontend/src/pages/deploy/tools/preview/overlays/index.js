/** The built-in overlay renderers by key, and `auto`, which picks one by the payload's shape. */
import { drawBoxes } from './bbox.js';
import { drawClassifications } from './classification.js';
import { drawHeatmap } from './heatmap.js';
import { drawPoses } from './pose.js';
import { drawMasks } from './segmentation.js';

const has = (payload, name) => payload?.[name] !== undefined && payload?.[name] !== null;

/** The key of the renderer `auto` uses for a payload, or null when none fits. */
export function autoRendererKey(payload) {
  if (!payload || typeof payload !== 'object') return null;
  if (has(payload, 'detections') || has(payload, 'boxes')) return 'bbox';
  if (Array.isArray(payload.results) && payload.results[0]?.bbox !== undefined) return 'bbox';
  if (has(payload, 'poses') || (Array.isArray(payload.keypoints) && Array.isArray(payload.keypoints[0]))) return 'pose';
  if (has(payload, 'masks') || has(payload, 'segments')) return 'segmentation';
  if (has(payload, 'heatmap') || has(payload, 'attention') || has(payload, 'saliency')) return 'heatmap';
  if (has(payload, 'classifications') || has(payload, 'predictions') || has(payload, 'class')) return 'classification';
  return null;
}

export const overlayRenderers = Object.freeze({
  bbox: drawBoxes,
  pose: drawPoses,
  segmentation: drawMasks,
  classification: drawClassifications,
  heatmap: drawHeatmap,
  auto(ctx, payload, canvas, img) {
    const key = autoRendererKey(payload);
    if (key) overlayRenderers[key](ctx, payload, canvas, img);
  },
});

/** The named built-in renderer; an unknown name gives `auto`. */
export function builtInOverlay(name) {
  return Object.hasOwn(overlayRenderers, name ?? '') ? overlayRenderers[name] : overlayRenderers.auto;
}
