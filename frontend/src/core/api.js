/**
 * The API client: the only way pages call the backend's REST API. Each endpoint
 * group lives in its own module under api/.
 */
export { ApiError, apiRequest } from './api/request.js';
export { solutionsApi } from './api/solutions.js';
export { devicesApi } from './api/devices.js';
export { deploymentsApi } from './api/deployments.js';
export { dockerDevicesApi } from './api/docker-devices.js';
export { restoreApi } from './api/restore.js';
export { systemApi } from './api/system.js';
export { serialCameraApi } from './api/serial-camera.js';
export { contentUpdatesApi } from './api/content-updates.js';
export { aiBridge } from './api/ai-bridge.js';
export { mcpApi } from './api/mcp.js';
export { metaApi, getMeta } from './api/meta.js';
export { pluginsApi } from './api/plugins.js';
export { apiKeysApi } from './api/api-keys.js';
export { aiSettingsApi } from './api/ai-settings.js';
export { resolveAssetUrl } from './api/assets.js';
export { EventSocket } from './api/event-socket.js';
export { getApiBase, getWsBase } from './backend.js';
export { deviceRelayApi } from './api/device-relay.js';
