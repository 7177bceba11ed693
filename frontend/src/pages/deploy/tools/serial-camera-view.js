/**
 * `SerialCameraView`: the serial camera's frames on a canvas, with face boxes, names,
 * landmarks, an enrolment band and an FPS counter, from the WebSocket
 * /api/serial-camera/ws/{sessionId}. The socket is never reopened by the view.
 */
import { getWsBase } from '../../../core/backend.js';
import { escapeHtml } from '../../../core/escape.js';
import { t } from '../../../core/i18n.js';

const COLORS = { recognized: '#4ade80', unknown: '#facc15' };
const LANDMARK_COLOR = '#22d3ee';

const isRecognized = (face) => Boolean(face.recognized_name) && face.recognized_name !== 'unknown';
const percent = (value) => Math.round((Number(value) || 0) * 100);

/** Scale and offset that fit a frame of `frame` size centred into `area`. */
export function fitFrame(area, frame) {
  const scale = Math.min(area.width / frame.width, area.height / frame.height);
  const width = frame.width * scale;
  const height = frame.height * scale;
  return { scale, x: (area.width - width) / 2, y: (area.height - height) / 2, width, height };
}

export class SerialCameraView {
  constructor(container, { aspectRatio = '4:3', showLandmarks = true, showStats = true, bboxColors = COLORS } = {}) {
    this.container = container;
    this.showLandmarks = showLandmarks;
    this.showStats = showStats;
    this.colors = { ...COLORS, ...bboxColors };
    this.frameCallbacks = [];
    this.statusCallbacks = [];
    this.socket = null;
    this.connected = false;
    this.frames = 0;
    this.lastFpsAt = Date.now();
    const [w, h] = String(aspectRatio)
      .split(':')
      .map((part) => Number(part));
    const ratio = w > 0 && h > 0 ? h / w : 3 / 4;
    container.innerHTML = `
      <div class="serial-camera-view">
        <div class="serial-camera-head">
          <span id="sc-status" class="serial-camera-status disconnected"><span class="serial-camera-dot"></span><span class="serial-camera-status-text">${escapeHtml(t('serialCamera.status.disconnected'))}</span></span>
          <span id="sc-stats" class="serial-camera-stats" hidden>FPS: <span id="sc-fps">0</span></span>
        </div>
        <div class="serial-camera-area" style="padding-bottom:${(ratio * 100).toFixed(2)}%">
          <canvas id="sc-canvas" class="serial-camera-canvas"></canvas>
          <div id="sc-placeholder" class="serial-camera-placeholder"><span aria-hidden="true">📷</span><span>${escapeHtml(t('serialCamera.clickConnect'))}</span></div>
        </div>
        <button type="button" id="sc-connect-btn" class="btn btn-primary">${escapeHtml(t('serialCamera.connect'))}</button>
      </div>`;
    this.part = (id) => container.querySelector(`#${id}`);
    this.canvas = this.part('sc-canvas');
    this.area = this.canvas.parentElement;
    if (typeof ResizeObserver === 'function') {
      this.resizeObserver = new ResizeObserver(() => this.resize());
      this.resizeObserver.observe(this.area);
    }
    this.resize();
  }

  get connectButton() {
    return this.part('sc-connect-btn');
  }

  resize() {
    const ratio = globalThis.devicePixelRatio || 1;
    const { width, height } = this.area.getBoundingClientRect();
    this.cssSize = { width, height };
    this.canvas.width = Math.round(width * ratio);
    this.canvas.height = Math.round(height * ratio);
    this.context = this.canvas.getContext?.('2d') ?? null;
    this.context?.setTransform(ratio, 0, 0, ratio, 0, 0);
  }

  onFrame(callback) {
    this.frameCallbacks.push(callback);
  }

  onStatus(callback) {
    this.statusCallbacks.push(callback);
  }

  setStatus(state, message) {
    const status = this.part('sc-status');
    if (!status) return;
    status.className = `serial-camera-status ${state}`;
    const key = `serialCamera.status.${state}`;
    const text = t(key);
    status.querySelector('.serial-camera-status-text').textContent = message || (text === key ? state : text);
  }

  tellStatus(state, message) {
    for (const callback of this.statusCallbacks) {
      try {
        callback(state, message);
      } catch {
        /* a listener's fault is not the view's */
      }
    }
  }

  connect(sessionId) {
    if (this.socket) this.closeSocket();
    this.setStatus('connecting');
    const socket = new WebSocket(`${getWsBase()}/api/serial-camera/ws/${encodeURIComponent(sessionId)}`);
    this.socket = socket;
    socket.onopen = () => {
      this.connected = true;
      this.setStatus('connected');
      this.part('sc-placeholder').hidden = true;
      this.part('sc-stats').hidden = !this.showStats;
    };
    socket.onmessage = (event) => this.handleMessage(event.data);
    socket.onclose = () => {
      if (this.socket !== socket) return;
      this.connected = false;
      this.setStatus('disconnected');
      this.tellStatus('disconnected');
    };
    socket.onerror = () => {
      if (this.socket !== socket) return;
      this.setStatus('error', 'WebSocket error');
      this.tellStatus('error', 'WebSocket connection failed');
    };
  }

  handleMessage(raw) {
    let message;
    try {
      message = JSON.parse(raw);
    } catch {
      return;
    }
    if (message?.type === 'status') {
      this.setStatus(String(message.status ?? ''), message.message);
      return;
    }
    if (message?.type !== 'frame') return;
    this.drawFrame(message);
    this.countFrame();
    for (const callback of this.frameCallbacks) {
      try {
        callback(message);
      } catch {
        /* ignored, as the view promises */
      }
    }
  }

  countFrame() {
    this.frames += 1;
    const now = Date.now();
    const elapsed = now - this.lastFpsAt;
    if (elapsed < 1000) return;
    const fps = this.part('sc-fps');
    if (fps) fps.textContent = String(Math.round((this.frames * 1000) / elapsed));
    this.frames = 0;
    this.lastFpsAt = now;
  }

  drawFrame(frame) {
    const faces = Array.isArray(frame.faces) ? frame.faces : [];
    if (!frame.image) {
      this.drawDetectionsOnly(faces);
      this.drawEnrollment(frame.enrollment);
      return;
    }
    const image = new Image();
    image.onload = () => {
      const [width, height] = Array.isArray(frame.resolution)
        ? frame.resolution
        : [image.naturalWidth, image.naturalHeight];
      const context = this.context;
      if (!context || !width || !height) return;
      const fit = fitFrame(this.cssSize, { width, height });
      context.clearRect(0, 0, this.cssSize.width, this.cssSize.height);
      context.drawImage(image, fit.x, fit.y, fit.width, fit.height);
      for (const face of faces) this.drawFace(face, fit);
      this.drawEnrollment(frame.enrollment);
    };
    image.onerror = () => console.error('[serial-camera] Image decode failed, base64 length:', frame.image.length);
    image.src = `data:image/jpeg;base64,${frame.image}`;
  }

  drawFace(face, fit) {
    const context = this.context;
    if (!Array.isArray(face.bbox) || face.bbox.length !== 4) return;
    const [x, y, w, h] = face.bbox.map((value) => Number(value) || 0);
    const left = fit.x + x * fit.scale;
    const top = fit.y + y * fit.scale;
    const color = isRecognized(face) ? this.colors.recognized : this.colors.unknown;
    context.strokeStyle = color;
    context.lineWidth = 2;
    context.strokeRect(left, top, w * fit.scale, h * fit.scale);
    const label = isRecognized(face)
      ? `${face.recognized_name} (${percent(face.similarity)}%)`
      : `${percent(face.confidence)}%`;
    context.font = '12px sans-serif';
    const textWidth = context.measureText(label).width;
    context.fillStyle = 'rgba(0,0,0,0.6)';
    context.fillRect(left, top - 20, textWidth + 8, 20);
    context.fillStyle = color;
    context.fillText(label, left + 4, top - 6);
    if (!this.showLandmarks || !Array.isArray(face.landmarks)) return;
    context.fillStyle = LANDMARK_COLOR;
    for (const point of face.landmarks) {
      if (!Array.isArray(point)) continue;
      context.beginPath();
      context.arc(fit.x + point[0] * fit.scale, fit.y + point[1] * fit.scale, 2, 0, Math.PI * 2);
      context.fill();
    }
  }

  drawDetectionsOnly(faces) {
    const context = this.context;
    if (!context) return;
    const { width, height } = this.cssSize;
    const middle = height / 2;
    context.fillStyle = '#1a1a2e';
    context.fillRect(0, 0, width, height);
    context.textAlign = 'center';
    context.font = 'bold 48px sans-serif';
    context.fillStyle = faces.length > 0 ? '#4ade80' : '#666';
    context.fillText(String(faces.length), width / 2, middle - 20);
    context.font = '14px sans-serif';
    context.fillStyle = '#999';
    const summary =
      faces.length === 0
        ? t('serialCamera.noPreview')
        : `${faces.length} ${faces.length === 1 ? 'face' : 'faces'} detected`;
    context.fillText(summary, width / 2, middle + 20);
    context.font = '13px sans-serif';
    faces.forEach((face, index) => {
      context.fillStyle = isRecognized(face) ? '#4ade80' : '#facc15';
      context.fillText(
        `${face.recognized_name || 'unknown'} (${percent(face.confidence)}%)`,
        width / 2,
        middle + 50 + index * 20,
      );
    });
    context.textAlign = 'start';
  }

  drawEnrollment(enrollment) {
    const context = this.context;
    if (!context || !enrollment?.active) return;
    context.fillStyle = 'rgba(0,0,0,0.7)';
    context.fillRect(0, 0, this.cssSize.width, 40);
    context.font = 'bold 14px sans-serif';
    context.fillStyle = '#4ade80';
    context.fillText(
      `${t('serialCamera.enrolling')}: ${enrollment.name} — ${enrollment.samples}/${enrollment.min_samples} samples (${enrollment.remaining_seconds}s)`,
      10,
      26,
    );
  }

  closeSocket() {
    const socket = this.socket;
    this.socket = null;
    this.connected = false;
    try {
      socket?.close();
    } catch {
      /* already closed */
    }
  }

  disconnect() {
    this.closeSocket();
    this.setStatus('disconnected');
    const placeholder = this.part('sc-placeholder');
    if (placeholder) placeholder.hidden = false;
    const stats = this.part('sc-stats');
    if (stats) stats.hidden = true;
  }

  destroy() {
    this.closeSocket();
    this.resizeObserver?.disconnect();
    this.frameCallbacks = [];
    this.statusCallbacks = [];
    this.container.innerHTML = '';
  }
}
