/** Short self-removing notices stacked in the bottom-right corner. */
import { escapeHtml } from './escape.js';
import { icons } from './icons.js';

const SLIDE_OUT_MS = 300;
const TYPE_ICONS = {
  success: icons.checkCircle,
  error: icons.crossCircle,
  warning: icons.warningTriangle,
  info: icons.infoCircle,
};

export class ToastManager {
  constructor() {
    this.container = null;
    this.toasts = [];
    this.defaultDuration = 3000;
  }

  /**
   * @param {string} message shown as plain text
   * @param {string} [type] success, error, warning or info
   * @param {number} [duration] ms until removal; 0 or less keeps it until removed
   * @returns {HTMLElement} the toast element
   */
  show(message, type = 'info', duration = this.defaultDuration) {
    this.attach();
    const toast = document.createElement('div');
    toast.className = `toast ${type}`;
    // The container is the polite live region; an error interrupts as an alert.
    if (type === 'error') toast.setAttribute('role', 'alert');
    toast.innerHTML = `<span class="toast-icon">${this.getIcon(type)}</span><span class="toast-message">${escapeHtml(message)}</span>`;
    this.container.appendChild(toast);
    this.toasts.push(toast);
    if (duration > 0) setTimeout(() => this.remove(toast), duration);
    return toast;
  }

  /** Puts the (empty) stack on the page, so screen readers watch it before the first toast. */
  attach() {
    if (this.container?.isConnected) return;
    this.container = document.createElement('div');
    this.container.className = 'toast-container';
    this.container.setAttribute('role', 'status');
    this.container.setAttribute('aria-live', 'polite');
    document.body.appendChild(this.container);
  }

  success(message, duration) {
    return this.show(message, 'success', duration);
  }

  error(message, duration) {
    return this.show(message, 'error', duration);
  }

  warning(message, duration) {
    return this.show(message, 'warning', duration);
  }

  info(message, duration) {
    return this.show(message, 'info', duration);
  }

  remove(toast) {
    toast.style.animation = `slideOut ${SLIDE_OUT_MS}ms ease forwards`;
    setTimeout(() => {
      toast.remove();
      const index = this.toasts.indexOf(toast);
      if (index !== -1) this.toasts.splice(index, 1);
    }, SLIDE_OUT_MS);
  }

  getIcon(type) {
    return TYPE_ICONS[type] ?? TYPE_ICONS.info;
  }
}

/** The application's one toast stack. */
export const Toast = new ToastManager();

export { escapeHtml };
