// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';

const { teardownDeployPage } = await import('../src/pages/deploy.js');
const { openDeployRoute } = await import('./support/deploy-route.js');
const { deployApiFetch } = await import('./support/deploy-api.js');
const { Toast } = await import('../src/core/toast.js');
const { page } = await import('../src/pages/deploy/state.js');
const { SerialCameraView, fitFrame } = await import('../src/pages/deploy/tools/serial-camera-view.js');
const { FaceDatabasePanel } = await import('../src/pages/deploy/tools/face-database-panel.js');

class FakeSocket {
  static made = [];
  constructor(url) {
    this.url = url;
    FakeSocket.made.push(this);
  }
  close() {
    this.onclose?.({});
  }
}

/** A 2D context that records what is drawn. */
function recordingContext() {
  const calls = [];
  const record =
    (name) =>
    (...args) =>
      calls.push([name, ...args]);
  const context = { calls, measureText: (text) => ({ width: text.length * 6 }) };
  for (const name of [
    'setTransform',
    'clearRect',
    'fillRect',
    'strokeRect',
    'fillText',
    'drawImage',
    'beginPath',
    'arc',
    'fill',
  ])
    context[name] = record(name);
  return new Proxy(context, {
    set(target, key, value) {
      target[key] = value;
      if (key === 'fillStyle' || key === 'font') calls.push([key, value]);
      return true;
    },
  });
}

const definition = {
  devices: [
    { id: 'cam_port', name: 'Camera port', type: 'himax_usb' },
    { id: 'db_port', name: 'Database port', type: 'himax_usb' },
    {
      id: 'camera',
      name: 'Camera',
      type: 'serial_camera',
      ui_traits: { renderer: 'serial-camera' },
      serial_camera: {
        camera_port: { port_from_device: 'cam_port' },
        panels: [{ type: 'face_database', database_port: { port_from_device: 'db_port', baudrate: 57600 } }],
      },
    },
  ],
};

let requests;
const answers = new Map();
const $ = (selector) => document.querySelector(selector);
const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

beforeEach(async () => {
  FakeSocket.made = [];
  requests = [];
  answers.clear();
  vi.stubGlobal('WebSocket', FakeSocket);
  // jsdom has no canvas; drawing is checked with a recording context.
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue(null);
  vi.stubGlobal('fetch', vi.fn(deployApiFetch(definition, answers, requests)));
  vi.spyOn(Toast, 'show').mockImplementation(() => null);
  document.body.innerHTML = '<div id="content-area"></div>';
  await openDeployRoute({ id: 'demo' });
  await flush();
});

afterEach(() => {
  teardownDeployPage();
  vi.unstubAllGlobals();
});

describe('serial camera step', () => {
  test('shows which ports are missing, then that they are ready', async () => {
    expect($('#port-status-camera').textContent).toContain('Camera port not available — complete "cam_port" first');
    expect($('#port-status-camera').textContent).toContain('Database port not available — complete "db_port" first');
    const { onPortChosen } = await import('../src/pages/deploy/device-ops.js');
    onPortChosen('cam_port', '/dev/pts/3');
    expect($('#port-status-camera').textContent).not.toContain('Camera port not available');
    onPortChosen('db_port', '/dev/pts/4');
    expect($('#port-status-camera').textContent.trim()).toBe('Ports ready');
  });

  test('connecting the camera drops a database-only session first and streams the session', async () => {
    page.stepStates.get('cam_port').port = '/dev/pts/3';
    page.stepStates.get('db_port').port = '/dev/pts/4';
    page.toolSessions.serialCameras.get('camera').dbSessionId = 'db-1';
    answers.set('/serial-camera/sessions', { session_id: 'sc-1' });
    answers.set('/serial-camera/sessions/sc-1/faces', { ok: true, faces: [{ index: 0, name: '<b>eve</b>' }], max: 5 });
    $('#sc-connect-btn').click();
    await flush();
    await flush();
    expect(requests.filter(([method]) => method !== 'GET')).toEqual([
      ['DELETE', '/serial-camera/sessions/db-1', undefined],
      [
        'POST',
        '/serial-camera/sessions',
        { camera_port: '/dev/pts/3', camera_baudrate: 921600, crud_port: '/dev/pts/4', crud_baudrate: 57600 },
      ],
    ]);
    expect(FakeSocket.made.at(-1).url).toMatch(/\/api\/serial-camera\/ws\/sc-1$/);
    expect($('#sc-connect-btn').textContent).toBe('Disconnect');
    await flush();
    expect($('#fdb-table-container td:nth-child(2)').textContent).toBe('<b>eve</b>');
    expect($('#fdb-table-container b')).toBeNull();
    expect($('#fdb-count').textContent).toBe('1/5 faces enrolled');
    expect($('#fdb-register-btn').disabled).toBe(false);
  });

  test('without a camera port the attempt ends with a toast', () => {
    $('#sc-connect-btn').click();
    expect(Toast.show.mock.calls.map((call) => call.slice(0, 2))).toContainEqual([
      'Please complete "cam_port" first to select the serial port',
      'error',
    ]);
  });
});

describe('SerialCameraView', () => {
  test('fits a 640 × 480 frame into 400 × 400 at 0.625, 50 px from the top', () => {
    expect(fitFrame({ width: 400, height: 400 }, { width: 640, height: 480 })).toEqual({
      scale: 0.625,
      x: 0,
      y: 50,
      width: 400,
      height: 300,
    });
  });

  test('a frame without an image shows the face count and one coloured line per face', () => {
    const container = document.createElement('div');
    const view = new SerialCameraView(container);
    view.context = recordingContext();
    view.cssSize = { width: 400, height: 300 };
    const frames = [];
    view.onFrame((frame) => frames.push(frame));
    view.onFrame(() => {
      throw new Error('ignored');
    });
    view.handleMessage(
      JSON.stringify({
        type: 'frame',
        faces: [
          { bbox: [0, 0, 1, 1], recognized_name: 'alice', confidence: 0.9 },
          { bbox: [0, 0, 1, 1], recognized_name: 'unknown', confidence: 0.5 },
        ],
      }),
    );
    const texts = view.context.calls.filter(([name]) => name === 'fillText').map((call) => call[1]);
    expect(texts).toEqual(['2', '2 faces detected', 'alice (90%)', 'unknown (50%)']);
    const styles = view.context.calls.filter(([name]) => name === 'fillStyle').map((call) => call[1]);
    expect(styles).toEqual(['#1a1a2e', '#4ade80', '#999', '#4ade80', '#facc15']);
    expect(frames).toHaveLength(1);
    view.handleMessage('{not json');
    view.handleMessage(
      JSON.stringify({ type: 'status', status: 'warning', message: 'Skipped a damaged camera frame' }),
    );
    expect(container.querySelector('#sc-status').textContent).toBe('Skipped a damaged camera frame');
    view.destroy();
    expect(container.innerHTML).toBe('');
  });
});

describe('FaceDatabasePanel', () => {
  test('an empty database, a blank capture name and an enrolment that ends', async () => {
    teardownDeployPage();
    document.body.innerHTML = '';
    const panel = new FaceDatabasePanel(document.body.appendChild(document.createElement('div')));
    expect($('#fdb-table-container').textContent.trim()).toBe('No faces enrolled yet');
    expect($('#fdb-count').textContent).toBe('0/20 faces enrolled');
    panel.sessionId = 'sc-2';
    panel.setCameraAvailable(true);
    $('#fdb-register-btn').click();
    $('#fdb-start-capture-btn').click();
    expect(requests.some(([, path]) => path.includes('/enroll/'))).toBe(false);

    $('#fdb-name-input').value = ' carol ';
    $('#fdb-start-capture-btn').click();
    await flush();
    expect(requests.filter(([, path]) => path.includes('/enroll/'))).toEqual([
      ['POST', '/serial-camera/sessions/sc-2/enroll/start', { name: 'carol', duration: 3, min_samples: 3 }],
    ]);
    expect($('#fdb-start-capture-btn').textContent).toBe('Capturing...');
    // A frame sent before the device began shows no enrolment: the capture goes on.
    panel.onFrameUpdate({ faces: [] });
    await flush();
    expect($('#fdb-start-capture-btn').textContent).toBe('Capturing...');
    expect(requests.some(([, path]) => path.includes('/enroll/status'))).toBe(false);
    panel.onFrameUpdate({
      enrollment: { active: true, name: 'carol', samples: 1, min_samples: 3, remaining_seconds: 2 },
    });
    expect($('#fdb-enrollment-status').textContent).toBe('1/3 samples (2s remaining)');
    expect($('#fdb-progress-bar').style.width).toBe('33.33333333333333%');

    answers.set('/serial-camera/sessions/sc-2/enroll/status', { stored: true, name: 'carol', error: null });
    panel.onFrameUpdate({ faces: [] });
    await flush();
    await flush();
    expect(Toast.show.mock.calls.map((call) => call.slice(0, 2))).toContainEqual([
      '"carol" enrolled successfully',
      'success',
    ]);
    expect($('#fdb-enrollment-panel').hidden).toBe(true);
    expect($('#fdb-start-capture-btn').textContent).toBe('Start Capture');
    panel.destroy();
  });
});
