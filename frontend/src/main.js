/** Entry module: installs the page-wide helpers and starts the application. */
import './styles/main.css';
import { initApp } from './core/app.js';
import { installDownloadHelper } from './core/downloads.js';
import { installGlobalErrorHandlers } from './core/error-handlers.js';
import { installPasswordToggle } from './core/password-toggle.js';

installGlobalErrorHandlers();
installPasswordToggle();
installDownloadHelper();

if (document.readyState === 'loading') {
  document.addEventListener('DOMContentLoaded', () => initApp(), { once: true });
} else {
  initApp();
}
