/** Page state kept for the life of the web UI: it outlives re-renders and leaving the page. */
export const devicesState = {
  /** 'local', 'remote' or 'embedded' */
  mode: 'local',
  /** the target of the list and all app actions (see docker-target.js), or null */
  target: null,
  /** local mode: true once the check found no usable Docker engine */
  localDockerMissing: false,
  // Docker answers but its daemon does not run (the service says so in its own words).
  localDockerStopped: false,
  /** the last list of ManagedApp records received */
  apps: [],
  /** {solutionId, containerNames} while the remove dialog is open */
  pendingRemoval: null,
  /** the solution id while the configure dialog is open */
  configuredSolution: null,
  // Numbers list loads so that an answer for an older target is never drawn.
  listLoadId: 0,
  localCheckId: 0,
};
