/** Detection, port and input-list refreshes, the SSH connection test and the network scan. */
import { devicesApi } from '../../core/api/devices.js';
import { escapeHtml } from '../../core/escape.js';
import { i18n, t } from '../../core/i18n.js';
import { Toast } from '../../core/toast.js';
import { readSshForm } from './request-body.js';
import { choosePort, matchPort, portLabel } from './rules/serial-ports.js';
import { isRemoteForInputs, resolveTarget } from './rules/targets.js';
import { findStep, page, pageGuard, visibleSteps } from './state.js';
import { refreshStatus } from './step-status.js';
import { deviceTypeIcon, spinner } from './view/icons.js';
import { byId } from '../../core/dom.js';

const RETRY_EMPTY_PORTS_MS = 1500;

async function withBusyButton(button, work) {
  button?.classList.add('spinning');
  if (button) button.disabled = true;
  try {
    return await work();
  } finally {
    button?.classList.remove('spinning');
    if (button) button.disabled = false;
  }
}

const serialSteps = () => visibleSteps().filter((step) => findStep(step.id)?.ui_traits?.connection === 'serial');

/** Runs device detection for the solution and the selected preset. */
export async function detectDevices() {
  if (!page.solution) return;
  const live = pageGuard();
  const hasSerial = serialSteps().length > 0;
  try {
    const results = await devicesApi.detect(page.solution.id, page.selectedPresetId);
    if (!live()) return;
    for (const result of Array.isArray(results) ? results : []) {
      const state = page.stepStates.get(result.config_id);
      if (!state) continue;
      state.detected = result.status === 'detected' || result.status === 'manual_required';
      state.details = result.details;
      refreshStatus(result.config_id);
    }
    if (!hasSerial) return;
    await refreshSerialPorts();
    const empty = serialSteps().some((step) => byId(`serial-port-${step.id}`)?.value === '');
    if (!empty || !live()) return;
    const retry = setTimeout(() => {
      if (live()) refreshSerialPorts().catch(() => {});
    }, RETRY_EMPTY_PORTS_MS);
    page.cleanups.push(() => clearTimeout(retry));
  } catch (error) {
    console.error('[Deploy] Device detection failed:', error);
    if (hasSerial && live()) await refreshSerialPorts().catch(() => {});
  }
}

function reusedPortOf(step) {
  const sourceId = step.serial_wizard?.port_from_device ?? step.config?.serial_wizard?.port_from_device;
  const source = sourceId ? page.stepStates.get(sourceId) : null;
  return source?.port || source?.connection?.port || source?.userInputValues?.port || undefined;
}

/** Selects a port in a select, adding it first when the list does not hold it. */
function showPort(select, port) {
  if (![...select.options].some((option) => option.value === port)) {
    const option = document.createElement('option');
    option.value = port;
    option.textContent = port;
    select.appendChild(option);
  }
  select.value = port;
}

function selectPort(stepId, select, port) {
  showPort(select, port);
  const state = page.stepStates.get(stepId);
  if (!state) return;
  state.port = port;
  state.detected = true;
  refreshStatus(stepId);
}

/** Rebuilds a port select: its empty first option, then one option per port. */
function fillPortSelect(select, ports) {
  const first = select.options[0]?.cloneNode(true);
  select.replaceChildren(...(first ? [first] : []));
  for (const port of ports) {
    const option = document.createElement('option');
    option.value = port.device;
    option.textContent = portLabel(port);
    select.appendChild(option);
  }
}

/**
 * Shows a step's chosen port in a freshly drawn select (the single-choice card is drawn
 * again when its step is chosen again): the last listed ports, with the choice selected.
 */
export function showChosenPort(stepId) {
  const select = byId(`serial-port-${stepId}`);
  const port = page.stepStates.get(stepId)?.port;
  if (!select) return;
  fillPortSelect(select, page.serialPorts);
  if (port) showPort(select, port);
}

/** Refreshes the port list of every visible serial step and picks each step's port. */
export async function refreshSerialPorts(button) {
  const live = pageGuard();
  await withBusyButton(button, async () => {
    try {
      const answer = await devicesApi.getPorts();
      if (!live()) return;
      const ports = Array.isArray(answer) ? answer : [];
      page.serialPorts = ports;
      for (const step of serialSteps()) {
        const select = byId(`serial-port-${step.id}`);
        if (!select) continue;
        const previous = select.value;
        fillPortSelect(select, ports);
        const state = page.stepStates.get(step.id);
        const chosen = choosePort({
          ports,
          stepType: findStep(step.id)?.type,
          reusedPort: reusedPortOf(findStep(step.id)),
          detectedPort: state?.details?.port,
          previousValue: previous,
        });
        if (chosen) selectPort(step.id, select, matchPort(ports, chosen)?.device ?? chosen);
      }
    } catch (error) {
      if (!live()) return;
      console.error('[Deploy] Port refresh failed:', error);
      Toast.error('Failed to refresh ports');
    }
  });
}

/** Called when the user picks a serial port. */
export function onPortChosen(stepId, value) {
  const state = page.stepStates.get(stepId);
  if (!state) return;
  state.port = value;
  state.detected = Boolean(value);
  refreshStatus(stepId);
}

function remoteConnection(stepId) {
  const step = findStep(stepId);
  const state = page.stepStates.get(stepId);
  const resolved = step ? resolveTarget(step, state?.selectedTarget) : null;
  if (!resolved || !isRemoteForInputs(resolved.id, resolved.target)) return null;
  return readSshForm(stepId);
}

function fillListSelect(select, items, label, emptyText) {
  const initial = select.dataset.initialValue ?? '';
  if (items.length === 0) {
    const option = document.createElement('option');
    option.value = initial;
    option.textContent = initial ? `${initial} - Manual fallback` : emptyText;
    select.replaceChildren(option);
    return;
  }
  const current = select.value;
  const values = items.map((item) => item.value);
  const chosen = values.includes(current)
    ? current
    : (items.find((item) => item.preferred)?.value ?? items[0]?.value ?? initial);
  select.replaceChildren(
    ...items.map((item) => {
      const option = document.createElement('option');
      option.value = item.value;
      option.textContent = label(item);
      return option;
    }),
  );
  select.value = chosen;
}

const audioLabel = (item) => {
  const parts = [
    item.channels ? `${item.channels} ch` : null,
    item.sample_rate ? `${item.sample_rate} Hz` : null,
    item.source || null,
  ].filter(Boolean);
  return `[${item.value}] ${item.name ?? ''}${parts.length ? ` (${parts.join(', ')})` : ''}`;
};

async function refreshLists(root, button, kind) {
  const audio = kind === 'audio';
  const selects = [
    ...(root ?? document).querySelectorAll(
      audio ? 'select[data-audio-input="true"]' : 'select[data-serial-input="true"]',
    ),
  ];
  const live = pageGuard();
  await withBusyButton(button, async () => {
    for (const select of selects) {
      if (!live()) return;
      const stepId = select.dataset.deviceId;
      const connection = remoteConnection(stepId);
      const emptyText = t(audio ? 'deploy.noAudioInputs' : 'deploy.noSerialPorts');
      try {
        if (connection && !connection.host) {
          fillListSelect(select, [], null, emptyText);
          continue;
        }
        let items;
        if (audio) {
          const body = {
            audio_probe_image: select.dataset.audioProbeImage,
            audio_probe_command: select.dataset.audioProbeCommand,
            ...(connection ?? {}),
          };
          const answer = await devicesApi.getAudioInputs(body);
          if (!live()) return;
          items = (answer?.devices ?? []).map((device) => ({ ...device, value: String(device.value) }));
          fillListSelect(select, items, audioLabel, emptyText);
        } else {
          const answer = await devicesApi.getSerialPorts(connection ?? {});
          if (!live()) return;
          items = (answer?.ports ?? []).map((port) => ({ ...port, value: port.device }));
          fillListSelect(select, items, portLabel, emptyText);
        }
      } catch (error) {
        if (!live()) return;
        console.error(`[Deploy] ${kind} input refresh failed:`, error);
        Toast.error(`${t('common.error')}: ${error.message}`);
      }
    }
  });
}

export const refreshSerialInputs = (root = document, button) => refreshLists(root, button, 'serial');
export const refreshAudioInputs = (root = document, button) => refreshLists(root, button, 'audio');

/** Tests the SSH connection of a step's form. */
export async function testSSHConnection(stepId, button) {
  const live = pageGuard();
  const values = readSshForm(stepId, { trimHost: false });
  if (button) {
    button.disabled = true;
    button.innerHTML = `${spinner()} ${escapeHtml(t('deploy.connection.test'))}`;
  }
  try {
    await devicesApi.testConnection(values);
    if (!live()) return;
    const state = page.stepStates.get(stepId);
    if (state) {
      state.detected = true;
      state.connection = { ...values };
      refreshStatus(stepId);
    }
    Toast.success(t('common.success'));
  } catch (error) {
    if (live()) Toast.error(`${t('common.error')}: ${error.message}`);
  } finally {
    if (button) {
      button.disabled = false;
      button.textContent = t('deploy.connection.test');
    }
  }
}

function scanResultMarkup(answer) {
  const devices = answer?.devices ?? [];
  const suggestions = answer?.suggested_hosts ?? [];
  let html = `<div class="mdns-header">${escapeHtml(t('deploy.connection.discoveredDevices'))}</div>`;
  html += devices.length
    ? devices
        .map(
          (device) =>
            `<div class="mdns-device mdns-discovered" data-ip="${escapeHtml(device.ip)}" data-hostname="${escapeHtml(device.hostname)}">${deviceTypeIcon(device.device_type)}<span class="mdns-hostname">${escapeHtml(device.hostname)}</span><span class="mdns-ip">${escapeHtml(device.ip)}</span></div>`,
        )
        .join('')
    : `<div class="mdns-empty">${escapeHtml(t('deploy.connection.noDevicesFound'))}</div>`;
  if (suggestions.length) {
    html += `<div class="mdns-header">${escapeHtml(t('deploy.connection.suggestedHosts'))}</div><div class="mdns-hint">${escapeHtml(t('deploy.connection.suggestedHostsHint'))}</div>`;
    html += suggestions
      .map(
        (item) =>
          `<div class="mdns-device mdns-suggested" data-hostname="${escapeHtml(item.hostname)}">${deviceTypeIcon(item.device_id)}<span class="mdns-hostname">${escapeHtml(item.hostname)}</span><span class="mdns-name">${escapeHtml(item.device_name_i18n?.[i18n.locale] || item.device_name || '')}</span></div>`,
      )
      .join('');
  }
  return html;
}

/** Scans the local network and offers the found addresses under the host field. */
export async function scanNetwork(stepId) {
  const link = byId(`scan-mdns-${stepId}`);
  const dropdown = byId(`mdns-dropdown-${stepId}`);
  if (!link || !dropdown || link.classList.contains('scanning')) return;
  const linkText = link.innerHTML;
  link.classList.add('scanning');
  link.setAttribute('aria-disabled', 'true');
  link.innerHTML = `${spinner()} ${escapeHtml(t('deploy.connection.scanning'))}`;
  const live = pageGuard();
  try {
    const answer = await devicesApi.scanMdns({ timeout: 3, filterKnown: true });
    if (!live()) return;
    dropdown.innerHTML = scanResultMarkup(answer);
    dropdown.hidden = false;
    const closeOnOutside = (event) => {
      if (dropdown.contains(event.target) || link.contains(event.target)) return;
      dropdown.hidden = true;
      document.removeEventListener('click', closeOnOutside);
    };
    const listen = setTimeout(() => document.addEventListener('click', closeOnOutside), 100);
    page.cleanups.push(() => {
      clearTimeout(listen);
      document.removeEventListener('click', closeOnOutside);
    });
    dropdown.onclick = (event) => {
      const entry = event.target.closest('.mdns-device');
      const host = byId(`ssh-host-${stepId}`);
      if (!entry || !host) return;
      host.value = entry.classList.contains('mdns-discovered') ? entry.dataset.ip : entry.dataset.hostname;
      host.dispatchEvent(new Event('input', { bubbles: true }));
      dropdown.hidden = true;
      document.removeEventListener('click', closeOnOutside);
    };
  } catch (error) {
    if (!live()) return;
    console.error('[Deploy] Network scan failed:', error);
    Toast.error(error.message || t('common.error'));
  } finally {
    link.classList.remove('scanning');
    link.removeAttribute('aria-disabled');
    link.innerHTML = linkText;
  }
}
