/** The `pose` overlay: keypoints joined by a skeleton. */
import { OVERLAY_STYLE, classColor, firstList, payloadScale } from './style.js';

/** The 17 keypoints in COCO order: nose, eyes, ears, shoulders, elbows, wrists, hips, knees, ankles. */
export const DEFAULT_SKELETON = Object.freeze([
  [0, 1],
  [0, 2],
  [1, 3],
  [2, 4],
  [5, 6],
  [5, 7],
  [7, 9],
  [6, 8],
  [8, 10],
  [5, 11],
  [6, 12],
  [11, 12],
  [11, 13],
  [13, 15],
  [12, 14],
  [14, 16],
]);
const MIN_SCORE = 0.5;

function point(keypoint) {
  const [x, y, score] = Array.isArray(keypoint)
    ? keypoint
    : [keypoint?.x, keypoint?.y, keypoint?.score ?? keypoint?.confidence];
  if (!Number.isFinite(Number(x)) || !Number.isFinite(Number(y))) return null;
  const s = score === undefined || score === null ? 1 : Number(score);
  return { x: Number(x), y: Number(y), visible: s >= MIN_SCORE };
}

export function drawPoses(ctx, payload, canvas) {
  const scale = payloadScale(payload, canvas);
  const persons = firstList(payload, ['poses', 'keypoints']);
  const skeleton = Array.isArray(payload?.skeleton) ? payload.skeleton : DEFAULT_SKELETON;
  persons.forEach((person, index) => {
    const keypoints = Array.isArray(person) ? person : person?.keypoints;
    if (!Array.isArray(keypoints)) return;
    const color = classColor(index);
    const points = keypoints.map(point);
    ctx.strokeStyle = color;
    ctx.lineWidth = OVERLAY_STYLE.skeletonLineWidth;
    for (const [from, to] of skeleton) {
      const a = points[from];
      const b = points[to];
      if (!a?.visible || !b?.visible) continue;
      ctx.beginPath();
      ctx.moveTo(a.x * scale.x, a.y * scale.y);
      ctx.lineTo(b.x * scale.x, b.y * scale.y);
      ctx.stroke();
    }
    for (const p of points) {
      if (!p?.visible) continue;
      ctx.beginPath();
      ctx.arc(p.x * scale.x, p.y * scale.y, OVERLAY_STYLE.keypointRadius, 0, 2 * Math.PI);
      ctx.fillStyle = color;
      ctx.fill();
      ctx.lineWidth = 1;
      ctx.strokeStyle = '#ffffff';
      ctx.stroke();
    }
    const bbox = Array.isArray(person) ? null : person?.bbox;
    if (Array.isArray(bbox) && bbox.length >= 4) {
      ctx.lineWidth = OVERLAY_STYLE.boxLineWidth;
      ctx.strokeStyle = color;
      ctx.strokeRect(bbox[0] * scale.x, bbox[1] * scale.y, bbox[2] * scale.x, bbox[3] * scale.y);
    }
  });
}
