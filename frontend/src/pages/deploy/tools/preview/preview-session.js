/**
 * One live preview: the camera picture (an MJPEG address, or an RTSP stream the backend
 * converts), the device's inference results relayed from MQTT by the backend, and an
 * overlay canvas laid exactly over the picture on which each result is drawn.
 */
import { escapeHtml } from '../../../../core/escape.js';
import { t } from '../../../../core/i18n.js';
import { DEFAULT_BACKEND_PORT, getApiBase, getWsBase } from '../../../../core/backend.js';
import { isHostMode } from '../../../../core/host.js';
import { JpegFrameSplitter } from './mjpeg-reader.js';

const OVERLAY_CLEAR_MS = 3000;
const MQTT_ANSWER_MS = 10000;
const FULLSCREEN_REFIT_MS = 100;
const MAX_SHOWN_ERRORS = 3;
const DEV_SERVER_PORT = '5173';

const ICONS = {
  play: '<svg viewBox="0 0 24 24" width="16" height="16" fill="currentColor" aria-hidden="true"><path d="M8 5v14l11-7z"/></svg>',
  pause:
    '<svg viewBox="0 0 24 24" width="16" height="16" fill="currentColor" aria-hidden="true"><path d="M6 5h4v14H6zM14 5h4v14h-4z"/></svg>',
  spinner:
    '<svg class="spin" viewBox="0 0 24 24" width="16" height="16" fill="none" stroke="currentColor" stroke-width="2" aria-hidden="true"><path d="M12 2a10 10 0 1 0 10 10"/></svg>',
  fullscreen:
    '<svg viewBox="0 0 24 24" width="16" height="16" fill="none" stroke="currentColor" stroke-width="2" aria-hidden="true"><path d="M4 9V4h5M20 9V4h-5M4 15v5h5M20 15v5h-5"/></svg>',
};

/** "W:H" as the picture area's bottom padding, e.g. "56.25%"; 16:9 for anything unusable. */
export function aspectPadding(ratio) {
  const [w, h] = String(ratio ?? '')
    .split(':')
    .map(Number);
  const valid = w > 0 && h > 0 && Number.isFinite(w) && Number.isFinite(h);
  return `${((valid ? h / w : 9 / 16) * 100).toFixed(2)}%`;
}

/**
 * Where the canvas goes so that it covers exactly the drawn picture inside an area of
 * `areaWidth` × `areaHeight` (the picture is scaled to fit).
 */
export function canvasPlacement(areaWidth, areaHeight, naturalWidth, naturalHeight) {
  const whole = { left: 0, top: 0, width: Math.round(areaWidth), height: Math.round(areaHeight) };
  if (!naturalWidth || !naturalHeight || !areaWidth || !areaHeight) return whole;
  const picture = naturalWidth / naturalHeight;
  const area = areaWidth / areaHeight;
  if (picture > area) {
    const height = areaWidth / picture;
    return {
      left: 0,
      top: Math.round((areaHeight - height) / 2),
      width: Math.round(areaWidth),
      height: Math.round(height),
    };
  }
  if (picture < area) {
    const width = areaHeight * picture;
    return {
      left: Math.round((areaWidth - width) / 2),
      top: 0,
      width: Math.round(width),
      height: Math.round(areaHeight),
    };
  }
  return whole;
}

/** The backend origin for paths it answers with (empty: this page's own origin). */
function backendOrigin() {
  return getApiBase().replace(/\/api$/, '');
}

function isDevServer(win) {
  return win.location?.port === DEV_SERVER_PORT && !isHostMode;
}

export class PreviewSession {
  /**
   * @param {HTMLElement} container
   * @param {{aspectRatio?: string, showStats?: boolean, videoType?: string, onDisconnect?: Function}} [config]
   */
  constructor(
    container,
    config = {},
    { win = window, fetchFn = (...a) => fetch(...a), WebSocketClass = WebSocket } = {},
  ) {
    this.container = container;
    this.config = { aspectRatio: '16:9', showStats: true, videoType: undefined, onDisconnect: null, ...config };
    this.win = win;
    this.fetchFn = fetchFn;
    this.WebSocketClass = WebSocketClass;
    this.ws = null;
    this.streamId = null;
    this.isConnected = false;
    this.transitioning = null; // 'connecting' | 'disconnecting'
    this.overlayRenderer = null;
    this.stats = { fps: 0, messageCount: 0, lastMessageTime: null };
    this.lastMqttPayload = null;
    this.lastMqttTime = null;
    this.messageHandlers = new Set();
    this.statusHandlers = new Set();
    this.frameCount = 0;
    this.fpsSince = Date.now();
    this.overlayErrors = 0;
    this.clearTimer = null;
    this.mqttTimer = null;
    this.reader = null;
    this.frameUrl = null;
    this.render();
  }

  get isDirect() {
    return this.config.videoType === 'mjpeg_direct';
  }

  render() {
    const video = this.isDirect
      ? ['MJPEG', t('preview.indicators.mjpegTitle')]
      : ['RTSP', t('preview.indicators.rtspTitle')];
    const stats =
      this.config.showStats === false
        ? ''
        : `
        <div class="preview-stats" id="preview-stats">
          <span id="preview-fps">${escapeHtml(t('preview.stats.fps', { value: 0 }))}</span>
          <span id="preview-msg-count">${escapeHtml(t('preview.stats.messages', { value: 0 }))}</span>
        </div>`;
    this.container.innerHTML = `
      <div class="preview-session">
        <div class="preview-header">
          <span class="preview-status disconnected" id="preview-status-rtsp" title="${escapeHtml(video[1])}" data-label="${video[0]}"><span class="preview-dot"></span><span class="preview-status-text">${video[0]}</span></span>
          <span class="preview-status disconnected" id="preview-status-mqtt" data-label="MQTT"><span class="preview-dot"></span><span class="preview-status-text">MQTT</span></span>
          ${stats}
        </div>
        <div class="preview-area" style="padding-bottom: ${aspectPadding(this.config.aspectRatio)}">
          <img id="preview-img" class="preview-img" alt="" hidden>
          <canvas id="preview-canvas" class="preview-canvas"></canvas>
          <div id="preview-overlay-info" class="preview-overlay-info"></div>
        </div>
        <div class="preview-controls">
          <button type="button" id="preview-connect-btn" class="btn btn-primary"></button>
          <button type="button" id="preview-fullscreen-btn" class="btn btn-secondary" disabled aria-label="${escapeHtml(t('preview.actions.fullscreen'))}" title="${escapeHtml(t('preview.actions.fullscreen'))}">${ICONS.fullscreen}</button>
        </div>
      </div>`;
    const find = (id) => this.container.querySelector(`#${id}`);
    this.img = find('preview-img');
    this.canvas = find('preview-canvas');
    this.area = this.container.querySelector('.preview-area');
    this.connectButton = find('preview-connect-btn');
    this.fullscreenButton = find('preview-fullscreen-btn');
    this.img.addEventListener('load', () => this.#frameLoaded());
    this.img.addEventListener('error', () => {
      if (this.isConnected && this.img.getAttribute('src')) this.#indicate('rtsp', 'error', t('preview.errors.stream'));
    });
    this.connectButton.addEventListener('click', () => this.#pressed());
    this.fullscreenButton.addEventListener('click', () => this.area.requestFullscreen?.());
    this.onFullscreen = () => setTimeout(() => this.fitCanvas(), FULLSCREEN_REFIT_MS);
    this.win.document?.addEventListener?.('fullscreenchange', this.onFullscreen);
    this.#showButton();
  }

  // --- subscriptions -------------------------------------------------------------------

  setOverlayRenderer(fn) {
    this.overlayRenderer = typeof fn === 'function' ? fn : null;
  }

  onMessage(handler) {
    this.messageHandlers.add(handler);
    return () => this.messageHandlers.delete(handler);
  }

  onStatus(handler) {
    this.statusHandlers.add(handler);
    return () => this.statusHandlers.delete(handler);
  }

  #emitStatus(status, message) {
    for (const handler of [...this.statusHandlers]) {
      try {
        handler(status, message);
      } catch (error) {
        console.error('Status handler error:', error);
      }
    }
  }

  // --- connect and disconnect ----------------------------------------------------------

  /** @param {{rtspUrl?: string, mjpegDirectUrl?: string, mqttBroker?: string, mqttPort?: number, mqttTopic?: string, mqttUsername?: string, mqttPassword?: string}} options */
  async connect(options = {}) {
    this.transitioning = 'connecting';
    this.#showButton();
    this.#indicate('rtsp', 'connecting');
    this.#indicate('mqtt', 'disconnected');
    try {
      if (options.mjpegDirectUrl) {
        this.#showStream(options.mjpegDirectUrl);
        this.isConnected = true;
      } else if (options.rtspUrl) {
        const started = await this.#startBackendStream(options.rtspUrl);
        this.streamId = started.stream_id;
        this.isConnected = true;
        this.#showStream(`${backendOrigin()}${started.mjpeg_url}`, true);
      } else {
        // No picture to show: only the results come in.
        this.isConnected = true;
        this.#indicate('rtsp', 'disconnected');
      }
    } catch (error) {
      this.transitioning = null;
      this.#showButton();
      this.#indicate('rtsp', 'error', error.message);
      throw error;
    }
    this.transitioning = null;
    this.#showButton();
    this.fullscreenButton.disabled = false;
    if (options.mqttBroker && options.mqttTopic) this.#openRelay(options);
    this.#emitStatus('connected');
  }

  async #startBackendStream(rtspUrl) {
    const response = await this.fetchFn(`${getApiBase()}/preview/mjpeg/start`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ rtsp_url: rtspUrl, stream_id: null, fps: 10, quality: 5 }),
    });
    let body = null;
    try {
      body = await response.json();
    } catch {
      body = null;
    }
    if (!response.ok) throw new Error(body?.detail || t('preview.errors.startFailed'));
    return body;
  }

  #showStream(url, fromBackend = false) {
    if (fromBackend && isDevServer(this.win)) {
      this.#readInPage(url);
      return;
    }
    this.img.src = url;
  }

  /** Development server only: the stream is fetched from the backend and split here. */
  async #readInPage(url) {
    const { protocol, hostname } = this.win.location;
    const address = new URL(url, `${protocol}//${hostname}:${DEFAULT_BACKEND_PORT}`);
    address.port = String(DEFAULT_BACKEND_PORT);
    const controller = new AbortController();
    this.reader = controller;
    let response;
    try {
      response = await this.fetchFn(address.href, { signal: controller.signal });
      if (!response.ok || !response.body) throw new Error(String(response.status));
    } catch {
      if (this.reader === controller) this.#indicate('rtsp', 'error', t('preview.errors.streamFailed'));
      return;
    }
    const splitter = new JpegFrameSplitter();
    const stream = response.body.getReader();
    try {
      for (;;) {
        const { value, done } = await stream.read();
        if (done) throw new Error('end');
        for (const frame of splitter.push(value)) {
          const previous = this.frameUrl;
          this.frameUrl = URL.createObjectURL(new Blob([frame], { type: 'image/jpeg' }));
          this.img.src = this.frameUrl;
          if (previous) URL.revokeObjectURL(previous);
        }
      }
    } catch {
      if (this.reader === controller && this.isConnected)
        this.#indicate('rtsp', 'error', t('preview.errors.streamEnded'));
    }
  }

  #openRelay(options) {
    this.#indicate('mqtt', 'connecting');
    let ws;
    try {
      ws = new this.WebSocketClass(`${getWsBase()}/api/preview/ws/mqtt`);
    } catch {
      this.#indicate('mqtt', 'error', t('preview.errors.websocket'));
      return;
    }
    this.ws = ws;
    const answered = () => {
      clearTimeout(this.mqttTimer);
      this.mqttTimer = null;
    };
    this.mqttTimer = setTimeout(() => {
      this.mqttTimer = null;
      if (this.ws === ws) this.#indicate('mqtt', 'error', t('preview.errors.mqttTimeout'));
    }, MQTT_ANSWER_MS);
    ws.onopen = () => {
      const request = {
        action: 'connect',
        broker: options.mqttBroker,
        port: options.mqttPort ?? 1883,
        topic: options.mqttTopic,
      };
      if (options.mqttUsername) request.username = options.mqttUsername;
      if (options.mqttPassword) request.password = options.mqttPassword;
      ws.send(JSON.stringify(request));
    };
    ws.onmessage = (event) => {
      if (this.ws !== ws) return;
      let message;
      try {
        message = JSON.parse(event.data);
      } catch (error) {
        console.error('Failed to parse WebSocket message:', error);
        return;
      }
      if (message.type === 'status' && message.connected) {
        answered();
        this.#indicate('mqtt', 'connected');
      } else if (message.type === 'error') {
        answered();
        this.#indicate('mqtt', 'error', message.message);
      } else if (message.type === 'mqtt_message') {
        this.#handleMessage(message.payload);
      }
    };
    ws.onerror = () => {
      if (this.ws !== ws) return;
      answered();
      this.#indicate('mqtt', 'error', t('preview.errors.websocket'));
    };
    ws.onclose = () => {
      if (this.ws !== ws) return;
      answered();
      this.ws = null;
      if (!this.isConnected) return;
      this.#indicate('rtsp', 'disconnected');
      this.#indicate('mqtt', 'disconnected');
      this.#emitStatus('disconnected', t('preview.errors.mqttClosed'));
    };
  }

  async disconnect() {
    this.transitioning = 'disconnecting';
    this.#showButton();
    this.reader?.abort();
    this.reader = null;
    if (this.frameUrl) URL.revokeObjectURL(this.frameUrl);
    this.frameUrl = null;
    this.img.hidden = true;
    this.img.removeAttribute('src');
    clearTimeout(this.mqttTimer);
    this.mqttTimer = null;
    const ws = this.ws;
    this.ws = null;
    ws?.close();
    if (this.streamId) {
      const id = this.streamId;
      this.streamId = null;
      try {
        await this.fetchFn(`${getApiBase()}/preview/stream/${encodeURIComponent(id)}/stop`, { method: 'POST' });
      } catch {
        // The stream ends by itself once nobody watches it.
      }
    }
    try {
      await this.config.onDisconnect?.();
    } catch (error) {
      console.error('Preview onDisconnect hook failed:', error);
    }
    clearTimeout(this.clearTimer);
    this.clearTimer = null;
    this.#clearCanvas();
    this.isConnected = false;
    this.transitioning = null;
    this.fullscreenButton.disabled = true;
    this.#indicate('rtsp', 'disconnected');
    this.#indicate('mqtt', 'disconnected');
    this.#showButton();
    this.#emitStatus('disconnected');
  }

  async destroy() {
    await this.disconnect();
    this.messageHandlers.clear();
    this.statusHandlers.clear();
    this.win.document?.removeEventListener?.('fullscreenchange', this.onFullscreen);
    this.container.innerHTML = '';
  }

  // --- messages and the overlay --------------------------------------------------------

  #handleMessage(payload) {
    this.stats.messageCount += 1;
    this.stats.lastMessageTime = Date.now();
    const counter = this.container.querySelector('#preview-msg-count');
    if (counter) counter.textContent = t('preview.stats.messages', { value: this.stats.messageCount });
    this.lastMqttPayload = payload;
    this.lastMqttTime = this.stats.lastMessageTime;
    for (const handler of [...this.messageHandlers]) {
      try {
        handler(payload);
      } catch (error) {
        console.error('Message handler error:', error);
      }
    }
    if (this.overlayRenderer) this.drawOverlay(payload);
  }

  drawOverlay(payload) {
    const ctx = this.canvas.getContext('2d');
    if (!ctx) return;
    const shown = this.canvas.getBoundingClientRect();
    if (this.canvas.width !== Math.round(shown.width) || this.canvas.height !== Math.round(shown.height))
      this.fitCanvas();
    ctx.clearRect(0, 0, this.canvas.width, this.canvas.height);
    clearTimeout(this.clearTimer);
    this.clearTimer = setTimeout(() => {
      this.clearTimer = null;
      this.#clearCanvas();
    }, OVERLAY_CLEAR_MS);
    try {
      ctx.save();
      this.overlayRenderer(ctx, payload, this.canvas, this.img);
    } catch (error) {
      console.error('Overlay render error:', error);
      this.overlayErrors += 1;
      if (this.overlayErrors <= MAX_SHOWN_ERRORS) {
        ctx.fillStyle = 'rgba(200, 0, 0, 0.8)';
        ctx.fillRect(10, 10, 300, 30);
        ctx.fillStyle = '#ffffff';
        ctx.font = '12px monospace';
        ctx.fillText(t('preview.errors.overlay', { message: error?.message ?? String(error) }), 18, 30);
      }
      return;
    } finally {
      ctx.restore();
    }
    this.#countFrame();
  }

  #countFrame() {
    this.frameCount += 1;
    const now = Date.now();
    const elapsed = now - this.fpsSince;
    if (elapsed <= 1000) return;
    this.stats.fps = Math.round((this.frameCount * 1000) / elapsed);
    const fps = this.container.querySelector('#preview-fps');
    if (fps) fps.textContent = t('preview.stats.fps', { value: this.stats.fps });
    this.frameCount = 0;
    this.fpsSince = now;
  }

  #clearCanvas() {
    this.canvas.getContext('2d')?.clearRect(0, 0, this.canvas.width, this.canvas.height);
  }

  fitCanvas() {
    const area = this.area.getBoundingClientRect();
    const place = canvasPlacement(area.width, area.height, this.img.naturalWidth, this.img.naturalHeight);
    Object.assign(this.canvas.style, {
      left: `${place.left}px`,
      top: `${place.top}px`,
      width: `${place.width}px`,
      height: `${place.height}px`,
    });
    if (this.canvas.width !== place.width) this.canvas.width = place.width;
    if (this.canvas.height !== place.height) this.canvas.height = place.height;
  }

  #frameLoaded() {
    this.img.hidden = false;
    this.fitCanvas();
    if (this.isConnected) this.#indicate('rtsp', 'connected');
  }

  // --- controls ------------------------------------------------------------------------

  #pressed() {
    if (this.transitioning) return;
    if (this.isConnected) {
      this.disconnect();
      return;
    }
    this.container.dispatchEvent(new CustomEvent('preview:connect', { bubbles: true, detail: { preview: this } }));
  }

  #showButton() {
    const button = this.connectButton;
    const busy = Boolean(this.transitioning);
    button.disabled = busy;
    button.classList.toggle('spinning', busy);
    let icon = ICONS.play;
    let label = t('preview.actions.connect');
    if (busy) {
      icon = ICONS.spinner;
      label = t(
        this.transitioning === 'disconnecting' ? 'preview.actions.disconnecting' : 'preview.actions.connecting',
      );
    } else if (this.isConnected) {
      icon = ICONS.pause;
      label = t('preview.actions.disconnect');
    }
    button.classList.toggle('btn-secondary', this.isConnected && !busy);
    button.classList.toggle('btn-primary', !(this.isConnected && !busy));
    button.innerHTML = `${icon}<span>${escapeHtml(label)}</span>`;
  }

  #indicate(which, status, message) {
    const element = this.container.querySelector(`#preview-status-${which}`);
    if (!element) return;
    element.classList.remove('connecting', 'connected', 'error', 'disconnected');
    element.classList.add(status);
    const text = element.querySelector('.preview-status-text');
    text.textContent = status === 'error' && message ? message : element.dataset.label;
  }
}
