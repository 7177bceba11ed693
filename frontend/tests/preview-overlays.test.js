import { describe, expect, it } from 'vitest';
import { autoRendererKey, builtInOverlay, overlayRenderers } from '../src/pages/deploy/tools/preview/overlays/index.js';
import { DEFAULT_SKELETON } from '../src/pages/deploy/tools/preview/overlays/pose.js';
import { heatColor } from '../src/pages/deploy/tools/preview/overlays/heatmap.js';
import { OVERLAY_STYLE } from '../src/pages/deploy/tools/preview/overlays/style.js';

/** A 2D context that records every call and the style in effect at the time. */
function recordingContext(width = 800, height = 450) {
  const calls = [];
  const state = { fillStyle: '', strokeStyle: '', lineWidth: 1, globalAlpha: 1, font: '' };
  const pixels = new Uint8ClampedArray(width * height * 4);
  const record =
    (name) =>
    (...args) => {
      calls.push({ name, args, ...state });
    };
  const ctx = new Proxy(state, {
    get(target, prop) {
      if (prop in target) return target[prop];
      if (prop === 'measureText')
        return (text) => ({ width: text.length * 7, actualBoundingBoxAscent: 10, actualBoundingBoxDescent: 3 });
      if (prop === 'getImageData') return () => ({ data: pixels, width, height });
      if (prop === 'putImageData') return record('putImageData');
      return record(prop);
    },
    set(target, prop, value) {
      target[prop] = value;
      return true;
    },
  });
  const canvas = { width, height };
  const pixel = (x, y) => Array.from(pixels.slice((y * width + x) * 4, (y * width + x) * 4 + 4));
  const named = (name) => calls.filter((call) => call.name === name);
  return { ctx, canvas, calls, pixel, named };
}

/** The colour a recorded fill paints with: #rrggbb or rgba(), times the global alpha. */
function paint(call) {
  const style = call.fillStyle;
  if (style.startsWith('#')) {
    const value = Number.parseInt(style.slice(1), 16);
    return { rgb: [(value >> 16) & 255, (value >> 8) & 255, value & 255], opacity: call.globalAlpha };
  }
  const [r, g, b, a = 1] = style.match(/[\d.]+/g).map(Number);
  return { rgb: [r, g, b], opacity: a * call.globalAlpha };
}

describe('bbox overlay', () => {
  it.each([
    [
      'frame size scales x and y',
      { frame_width: 1920, frame_height: 1080, detections: [{ x: 960, y: 540, width: 192, height: 108 }] },
      [400, 225, 80, 45],
    ],
    [
      'bbox as corners when the third is below the first',
      { detections: [{ bbox: [320, 240, 160, 120] }] },
      [400, 225, -200, -112.5],
    ],
    ['x, y, w, h fields', { boxes: [{ x: 64, y: 48, w: 64, h: 48 }] }, [80, 45, 80, 45]],
    ['x1..y2 fields', { results: [{ x1: 0, y1: 0, x2: 320, y2: 240 }] }, [0, 0, 400, 225]],
  ])('%s', (_, payload, rect) => {
    const { ctx, canvas, named } = recordingContext();
    overlayRenderers.bbox(ctx, payload, canvas);
    const [stroke] = named('strokeRect');
    expect(stroke.args).toEqual(rect);
    expect(stroke.lineWidth).toBe(2);
    // The first class colour at opacity 0.1, however the context is told so.
    const [fill] = named('fillRect');
    expect(paint(fill)).toEqual({ rgb: [0x8c, 0xc6, 0x3f], opacity: 0.1 });
  });

  it('labels class_id 0 without a name "Class 0" in the first colour, with its percentage', () => {
    const { ctx, canvas, named } = recordingContext();
    overlayRenderers.bbox(
      ctx,
      { detections: [{ bbox: [10, 20, 30, 40], class_id: 0, score: 0.876 }, { bbox: [1, 1, 1, 1] }, { nothing: 1 }] },
      canvas,
    );
    const texts = named('fillText');
    expect(texts.map((call) => call.args[0])).toEqual(['Class 0 88%', 'Class 1']);
    expect(named('strokeRect').map((call) => call.strokeStyle)).toEqual([
      OVERLAY_STYLE.colors[0],
      OVERLAY_STYLE.colors[1],
    ]);
    // Label 4 px above the top-left corner, its background padded by 4 px.
    const x = 10 * 1.25;
    const y = 20 * (450 / 480) - 4;
    expect(texts[0].args.slice(1)).toEqual([x, y]);
    const background = named('fillRect')[1];
    expect(background.args).toEqual([x - 4, y - 10 - 4, 'Class 0 88%'.length * 7 + 8, 13 + 8]);
    expect(texts[0].fillStyle).toBe('#ffffff');
  });
});

describe('pose overlay', () => {
  it('skips keypoints under 0.5 and their edges; draws those without a score', () => {
    const { ctx, canvas, named } = recordingContext(640, 480);
    const keypoints = Array.from({ length: 17 }, (_, i) => [i * 10, i * 10, 0.9]);
    keypoints[1] = [10, 10, 0.49];
    keypoints[2] = [20, 20];
    overlayRenderers.pose(ctx, { poses: [{ keypoints, bbox: [0, 0, 100, 100] }] }, canvas);
    expect(named('arc')).toHaveLength(16);
    const edgesTouchingOne = DEFAULT_SKELETON.filter(([a, b]) => a === 1 || b === 1).length;
    expect(named('lineTo')).toHaveLength(DEFAULT_SKELETON.length - edgesTouchingOne);
    expect(named('arc').some((call) => call.args[0] === 20 && call.args[1] === 20)).toBe(true);
    expect(named('strokeRect')[0].args).toEqual([0, 0, 100, 100]);
  });
});

describe('classification overlay', () => {
  it('draws only the first five of ten entries, 26 px apart', () => {
    const { ctx, canvas, named } = recordingContext();
    const predictions = Array.from({ length: 10 }, (_, i) => ({ class: `c${i}`, confidence: 0.5 }));
    overlayRenderers.classification(ctx, { predictions }, canvas);
    const texts = named('fillText');
    expect(texts.map((call) => call.args)).toEqual([0, 1, 2, 3, 4].map((i) => [`c${i}: 50%`, 14, 30 + 26 * i]));
    const bars = named('fillRect').filter((call) => call.args[2] === 100);
    expect(bars).toHaveLength(5);
  });

  it('uses a single class with its confidence', () => {
    const { ctx, canvas, named } = recordingContext();
    overlayRenderers.classification(ctx, { class: 'cat' }, canvas);
    expect(named('fillText')[0].args[0]).toBe('cat');
  });
});

describe('mask and heat-map overlays', () => {
  it.each([
    [0.05, null],
    [0.625, [127, 255, 0, 63]],
    [0.1, [0, 102, 255, 10]],
    [2, [255, 0, 0, 102]],
  ])('heat value %s gives %j', (value, color) => {
    expect(heatColor(value)).toEqual(color);
  });

  it('paints one pixel per cell, scaled, and keeps every mask of a payload', () => {
    const { ctx, canvas, pixel, named } = recordingContext(20, 20);
    const payload = {
      frame_width: 10,
      frame_height: 10,
      masks: [
        {
          mask: [
            [1, 0],
            [0, 0.4],
          ],
          class_id: 2,
          class: 'road',
          confidence: 0.9,
        },
        [
          [0, 0],
          [0, 0.9],
        ],
      ],
    };
    overlayRenderers.segmentation(ctx, payload, canvas);
    expect(pixel(0, 0)).toEqual([0x4e, 0xcd, 0xc4, 102]);
    expect(pixel(2, 2)).toEqual([0xff, 0x6b, 0x6b, 102]);
    expect(pixel(1, 1)).toEqual([0, 0, 0, 0]);
    expect(named('fillText').map((call) => call.args)).toEqual([['road 90%', 10, 20]]);
  });
});

describe('auto overlay', () => {
  it.each([
    [{ detections: [], masks: [[1]] }, 'bbox'],
    [{ results: [{ bbox: [0, 0, 1, 1] }] }, 'bbox'],
    [{ results: [{ label: 'x' }] }, null],
    [{ keypoints: [[[1, 2]]] }, 'pose'],
    [{ keypoints: [{ x: 1 }] }, null],
    [{ segments: [] }, 'segmentation'],
    [{ saliency: [[0.5]] }, 'heatmap'],
    [{ class: 'cat' }, 'classification'],
    [{ temperature: 21 }, null],
    ['text', null],
  ])('%j → %s', (payload, key) => {
    expect(autoRendererKey(payload)).toBe(key);
  });

  it('draws nothing for an unknown shape; unknown names fall back to auto', () => {
    const { ctx, canvas, calls } = recordingContext();
    builtInOverlay('nonsense')(ctx, { temperature: 21 }, canvas);
    expect(calls).toHaveLength(0);
    expect(builtInOverlay('bbox')).toBe(overlayRenderers.bbox);
  });
});
