/** The network scan beside the host field: a drop-down of discovered devices. */
import { byId } from '../../core/dom.js';
import { devicesApi } from '../../core/api/devices.js';
import { deviceTypeIconName } from '../../core/device-types.js';
import { escapeHtml } from '../../core/escape.js';
import { t } from '../../core/i18n.js';
import { Toast } from '../../core/toast.js';
import { setBusy } from './busy-button.js';
import { deviceIcons } from './icons.js';

const SCAN_SECONDS = 3;
const NOTHING_FOUND_MS = 3000;
// Lets the click that opened the drop-down finish before outside clicks count.
const OUTSIDE_LISTENER_DELAY_MS = 100;

const hide = (dropdown) => dropdown.classList.add('hidden');

function deviceRow(device) {
  return `
    <button type="button" class="mdns-device" data-ip="${escapeHtml(device.ip)}" data-hostname="${escapeHtml(device.hostname)}">
      <span class="mdns-device-icon">${deviceIcons[deviceTypeIconName(device.device_type)]}</span>
      <span class="mdns-device-name">${escapeHtml(device.hostname)}</span>
      <span class="mdns-device-ip">${escapeHtml(device.ip)}</span>
    </button>`;
}

function hideOnOutsideClick(dropdown, scanButton) {
  setTimeout(() => {
    const onClick = (event) => {
      if (dropdown.contains(event.target) || scanButton.contains(event.target)) return;
      hide(dropdown);
      document.removeEventListener('click', onClick);
    };
    document.addEventListener('click', onClick);
  }, OUTSIDE_LISTENER_DELAY_MS);
}

function showDevices(dropdown, scanButton, devices) {
  dropdown.innerHTML = `<div class="mdns-dropdown-header">${escapeHtml(t('deploy.connection.discoveredDevices'))}</div>${devices.map(deviceRow).join('')}`;
  dropdown.classList.remove('hidden');
  for (const row of dropdown.querySelectorAll('.mdns-device')) {
    row.addEventListener('click', () => {
      const host = byId('docker-host');
      host.value = row.dataset.ip;
      host.dispatchEvent(new Event('input', { bubbles: true }));
      hide(dropdown);
    });
  }
  hideOnOutsideClick(dropdown, scanButton);
}

export async function scanNetwork() {
  const scanButton = byId('scan-mdns-btn');
  const dropdown = byId('mdns-dropdown-devices');
  if (!scanButton || !dropdown) return;
  const restore = setBusy(scanButton, t('deploy.connection.scanning'));
  try {
    const answer = await devicesApi.scanMdns({ timeout: SCAN_SECONDS, filterKnown: true });
    const devices = Array.isArray(answer?.devices) ? answer.devices : [];
    if (devices.length === 0) {
      dropdown.innerHTML = `<div class="mdns-dropdown-empty">${escapeHtml(t('deploy.connection.noDevicesFound'))}</div>`;
      dropdown.classList.remove('hidden');
      setTimeout(() => hide(dropdown), NOTHING_FOUND_MS);
    } else {
      showDevices(dropdown, scanButton, devices);
    }
  } catch (err) {
    Toast.error(err?.message || t('common.error'));
  } finally {
    restore();
  }
}
