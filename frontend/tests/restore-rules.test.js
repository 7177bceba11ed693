import { describe, expect, test } from 'vitest';
import { canStartRestore, restoreConnection } from '../src/pages/devices/restore-section.js';
import { portLabel } from '../src/pages/devices/restore-view.js';

describe('restore enabling rule', () => {
  test.each([
    ['serial device with a port', { deviceId: 'quellon_wardlet', port: '/dev/ttyACM0' }, true],
    ['serial device without a port', { deviceId: 'quellon_wardlet', port: '' }, false],
    ['SSH device with host and password', { deviceId: 'oculet', host: ' 10.0.0.2 ', password: 'x' }, true],
    ['SSH device with an empty password', { deviceId: 'oculet', host: '10.0.0.2', password: '' }, false],
    ['SSH device with a blank host', { deviceId: 'oculet', host: '   ', password: 'x' }, false],
    ['another device type', { deviceId: 'other', port: '/dev/ttyACM0', host: 'h', password: 'x' }, false],
    ['any form while a restore runs', { deviceId: 'quellon_wardlet', port: '/dev/ttyACM0', running: true }, false],
  ])('%s', (_name, form, enabled) => {
    expect(canStartRestore(form)).toBe(enabled);
  });
});

describe('restore connection and port texts', () => {
  test('SSH fields are trimmed and an empty user name becomes root', () => {
    expect(restoreConnection('oculet', { host: ' cam ', username: '  ', password: ' p ' })).toEqual({
      host: 'cam',
      username: 'root',
      password: ' p ',
    });
    expect(restoreConnection('quellon_wardlet', { port: '/dev/ttyACM1', host: 'h' })).toEqual({ port: '/dev/ttyACM1' });
  });

  test('Himax ports are marked, other ports keep the two-space form', () => {
    expect(portLabel({ device: '/dev/ttyACM1', description: 'WE2', is_himax: true })).toBe(
      '/dev/ttyACM1 (Himax WE2) - WE2',
    );
    expect(portLabel({ device: '/dev/ttyACM0', description: 'CP2102', is_himax: false })).toBe(
      '/dev/ttyACM0  - CP2102',
    );
  });
});
