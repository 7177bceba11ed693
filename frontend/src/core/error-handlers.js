/** Last-resort handlers: log, tell the user once per error, keep the application running. */
import { Toast } from './toast.js';

const GENERIC_ERROR = 'An error occurred. Please check the console.';

export function installGlobalErrorHandlers(win = window) {
  win.addEventListener('error', (event) => {
    console.error('Application error:', event.error ?? event.message);
    Toast.error(GENERIC_ERROR);
  });
  win.addEventListener('unhandledrejection', (event) => {
    console.error('Unhandled promise rejection:', event.reason);
    Toast.error(GENERIC_ERROR);
  });
}
