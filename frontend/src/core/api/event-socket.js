/**
 * Client of one deployment's live log stream (/ws/logs/{deploymentId}). It asks for batched
 * frames: messages the service has ready together arrive as one `batch` frame, which costs
 * the browser one parse and one event instead of one per line; listeners still get every
 * message on its own, in order.
 */
import { getWsBase } from '../backend.js';

const EVENTS = ['open', 'log', 'status', 'progress', 'docker_not_installed', 'error', 'close'];
const NORMAL_CLOSURE = 1000;
const SILENT_TYPES = new Set(['device_started', 'pre_check_started', 'pre_check_passed', 'ping', 'pong']);

export class EventSocket {
  /** @param {string} deploymentId */
  constructor(deploymentId) {
    this.deploymentId = deploymentId;
    this.ws = null;
    this.listeners = Object.fromEntries(EVENTS.map((name) => [name, []]));
    this.reconnectAttempts = 0;
    this.maxReconnectAttempts = 5;
    this.reconnectDelay = 1000;
    this.reconnectTimer = null;
    this.closedByClient = false;
  }

  connect() {
    this.closedByClient = false;
    clearTimeout(this.reconnectTimer);
    this.reconnectTimer = null;
    const ws = new WebSocket(`${getWsBase()}/ws/logs/${this.deploymentId}?batch=1`);
    ws.onopen = () => {
      this.reconnectAttempts = 0;
      this.emit('open', { connected: true });
    };
    ws.onmessage = (event) => this.#dispatch(event.data);
    ws.onerror = (event) => this.emit('error', event);
    ws.onclose = (event) => this.#handleClose(ws, event);
    this.ws = ws;
  }

  /** @returns {Function} removes the callback again */
  on(event, callback) {
    if (!this.listeners[event]) return () => {};
    this.listeners[event].push(callback);
    return () => this.off(event, callback);
  }

  off(event, callback) {
    const callbacks = this.listeners[event];
    if (!callbacks) return;
    const index = callbacks.indexOf(callback);
    if (index !== -1) callbacks.splice(index, 1);
  }

  emit(event, data) {
    for (const callback of [...(this.listeners[event] ?? [])]) callback(data);
  }

  send(message) {
    if (this.isConnected()) this.ws.send(JSON.stringify(message));
  }

  /** Closes on purpose: no reconnection follows, also not one already scheduled. */
  disconnect() {
    this.closedByClient = true;
    clearTimeout(this.reconnectTimer);
    this.reconnectTimer = null;
    if (this.ws) {
      this.ws.close(NORMAL_CLOSURE, 'Client disconnect');
      this.ws = null;
    }
  }

  isConnected() {
    return this.ws !== null && this.ws.readyState === WebSocket.OPEN;
  }

  #handleClose(ws, event) {
    if (this.ws === ws) this.ws = null;
    const willReconnect =
      !this.closedByClient && event.code !== NORMAL_CLOSURE && this.reconnectAttempts < this.maxReconnectAttempts;
    const details = { code: event.code, reason: event.reason, wasClean: event.wasClean, willReconnect };
    if (!willReconnect) {
      this.emit('close', { ...details, reconnectAttempt: this.reconnectAttempts });
      return;
    }
    this.emit('close', { ...details, reconnectAttempt: this.reconnectAttempts + 1 });
    this.reconnectAttempts += 1;
    const delay = this.reconnectDelay * 2 ** (this.reconnectAttempts - 1);
    this.reconnectTimer = setTimeout(() => this.connect(), delay);
  }

  #dispatch(raw) {
    let message;
    try {
      message = JSON.parse(raw);
    } catch (err) {
      console.error('Failed to parse WebSocket message:', err);
      return;
    }
    if (message?.type === 'batch' && Array.isArray(message.messages)) {
      for (const inner of message.messages) this.#emitMessage(inner);
      return;
    }
    this.#emitMessage(message);
  }

  #emitMessage(message) {
    const type = message?.type;
    switch (type) {
      case 'log':
      case 'status':
      case 'progress':
      case 'docker_not_installed':
        this.emit(type, message);
        break;
      case 'pre_check_failed':
        this.emit('status', { status: 'failed' });
        break;
      case 'device_completed':
      case 'deployment_completed':
        this.emit('status', { status: message.status });
        break;
      default:
        if (!SILENT_TYPES.has(type)) console.warn('Unknown WebSocket message type:', type);
    }
  }
}
