/**
 * State of the factory-restore section. It lives as long as the web UI, so a redraw of
 * the devices page (or a visit elsewhere) keeps the catalogue, the choice and the running
 * restore.
 */
export const restoreState = {
  /** [{id, name, description}] from the restore catalogue */
  devices: [],
  /** [{device, description, is_himax}] from the last port listing */
  ports: [],
  /** id of the chosen device type, or null */
  selectedDevice: null,
  /** {operation_id, status} of the last restore started in this page load (after its end, the final status answer) */
  operation: null,
  /** the 1 s status poll of the running restore */
  pollTimer: null,
};
