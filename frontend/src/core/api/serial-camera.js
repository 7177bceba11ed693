import { apiRequest, enc, json } from './request.js';

const sessionPath = (sessionId) => `/serial-camera/sessions/${sessionId}`;

export const serialCameraApi = {
  createSession: (cameraPort, cameraBaudrate = 921600, crudPort = null, crudBaudrate = 115200) => {
    const body = {};
    if (cameraPort) Object.assign(body, { camera_port: cameraPort, camera_baudrate: cameraBaudrate });
    if (crudPort) Object.assign(body, { crud_port: crudPort, crud_baudrate: crudBaudrate });
    return apiRequest('/serial-camera/sessions', { method: 'POST', body: json(body) });
  },
  deleteSession: (sessionId) => apiRequest(sessionPath(sessionId), { method: 'DELETE' }),
  listFaces: (sessionId) => apiRequest(`${sessionPath(sessionId)}/faces`),
  deleteFace: (sessionId, name) => apiRequest(`${sessionPath(sessionId)}/faces/${enc(name)}`, { method: 'DELETE' }),
  renameFace: (sessionId, name, newName) =>
    apiRequest(`${sessionPath(sessionId)}/faces/${enc(name)}`, { method: 'PUT', body: json({ new_name: newName }) }),
  startEnrollment: (sessionId, name, duration = 5, minSamples = 3) =>
    apiRequest(`${sessionPath(sessionId)}/enroll/start`, {
      method: 'POST',
      body: json({ name, duration, min_samples: minSamples }),
    }),
  cancelEnrollment: (sessionId) => apiRequest(`${sessionPath(sessionId)}/enroll/cancel`, { method: 'POST' }),
  enrollmentStatus: (sessionId) => apiRequest(`${sessionPath(sessionId)}/enroll/status`),
};
