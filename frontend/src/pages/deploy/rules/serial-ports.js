/** Which serial port a step's select takes after the port list was refreshed. */

const hex = (value) => {
  if (value === undefined || value === null || value === '') return null;
  const number = typeof value === 'number' ? value : parseInt(String(value).replace(/^0x/i, ''), 16);
  return Number.isFinite(number) ? `0x${number.toString(16).toLowerCase()}` : null;
};

const VENDOR_RULES = {
  esp32_usb: { vid: '0x1a86', pids: ['0x55d2', '0x7523'], description: 'SERIAL-B', suffix: '3' },
  himax_usb: { vid: '0x1a86', pids: ['0x55d2'], description: 'SERIAL-A', suffix: '1' },
};

/** @returns {object|undefined} the listed port a wanted device name stands for */
export function matchPort(ports, wanted) {
  if (!wanted) return undefined;
  const exact = ports.find((port) => port.device === wanted);
  if (exact) return exact;
  const rest = wanted.replace(/^\/dev\/(tty|cu)\./, '');
  if (rest === wanted) return undefined;
  return ports.find((port) => typeof port.device === 'string' && port.device.endsWith(rest));
}

function byVendorRule(ports, type) {
  const rule = VENDOR_RULES[type];
  if (!rule) return undefined;
  const candidates = ports.filter((port) => hex(port.vid) === rule.vid && rule.pids.includes(hex(port.pid)));
  return (
    candidates.find(
      (port) => (port.description ?? '').includes(rule.description) || String(port.device ?? '').endsWith(rule.suffix),
    ) ?? candidates[0]
  );
}

/**
 * @param {object} args
 * @param {object[]} args.ports `{device, description, vid, pid}`
 * @param {string} [args.stepType]
 * @param {string} [args.reusedPort] port of the step named by `port_from_device`
 * @param {string} [args.detectedPort] `details.port` from detection
 * @param {string} [args.previousValue] the select's value before the refresh
 * @returns {string|null} the port to select; the first matching rule wins
 */
export function choosePort({ ports, stepType, reusedPort, detectedPort, previousValue }) {
  const list = Array.isArray(ports) ? ports : [];
  const candidates = [
    () => (reusedPort ? (matchPort(list, reusedPort)?.device ?? reusedPort) : undefined),
    () => (detectedPort ? (matchPort(list, detectedPort)?.device ?? detectedPort) : undefined),
    () => byVendorRule(list, stepType)?.device,
    () => {
      const identified = list.filter((port) => hex(port.vid) && hex(port.pid));
      return identified.length === 1 ? identified[0].device : undefined;
    },
    () => previousValue || undefined,
  ];
  for (const candidate of candidates) {
    const port = candidate();
    if (port) return port;
  }
  return null;
}

/** @returns {string} the option text of a port */
export const portLabel = (port) => `${port.device} - ${port.description || 'Unknown'}`;
