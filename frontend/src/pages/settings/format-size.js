/** Package sizes as the content-update column shows them. */
const KB = 1024;
const MB = 1024 * 1024;

/** @param {number|undefined|null} bytes @returns {string} "512 B", "1.5 KB", "2.0 MB" */
export function formatSize(bytes) {
  const size = Number(bytes) || 0;
  if (size < KB) return `${size} B`;
  if (size < MB) return `${(size / KB).toFixed(1)} KB`;
  return `${(size / MB).toFixed(1)} MB`;
}
