/**
 * File drop handling shared by the content editor and the management page. Ordinary
 * drag and drop works everywhere; in the desktop host, files dropped from the desktop
 * also arrive as the host's `drag-drop` event (`{paths, position: {x, y}}`) and are read
 * through the host command `read_file_as_bytes`.
 */
import { canInvokeHost, invokeHost, isHostMode, listenToHost } from '../core/host.js';

const HOST_DROP_EVENT = 'drag-drop';

/** @returns {(name: string) => boolean} whether a file name has one of the extensions */
export function acceptsName(accept) {
  if (!accept || accept.length === 0) return () => true;
  const endings = accept.map((ext) => ext.toLowerCase());
  return (name) => endings.some((ext) => String(name).toLowerCase().endsWith(ext));
}

const lastComponent = (path) => String(path).split(/[\\/]/).filter(Boolean).pop() || 'file';

function insideRect(element, position) {
  if (!position) return false;
  const rect = element.getBoundingClientRect();
  return position.x >= rect.left && position.x <= rect.right && position.y >= rect.top && position.y <= rect.bottom;
}

/** Reads dropped desktop paths through the host; unreadable ones are skipped with a warning. */
async function readHostFiles(paths) {
  const files = [];
  const read = [];
  for (const path of paths) {
    try {
      const bytes = await invokeHost('read_file_as_bytes', { path });
      files.push(new File([new Uint8Array(bytes)], lastComponent(path)));
      read.push(path);
    } catch (error) {
      console.warn(`[FileDrop] cannot read ${path}:`, error);
    }
  }
  return { files, paths: read };
}

/**
 * Lets files be dropped onto `element`.
 * @param {HTMLElement} element
 * @param {(drop: {files: File[], paths?: string[]}) => void} onFiles
 * @param {{accept?: string[]}} [options] accepted name endings, e.g. ['.png', '.jpg']
 * @returns {() => void} detaches both kinds of handling
 */
export function attachFileDrop(element, onFiles, { accept } = {}) {
  const accepts = acceptsName(accept);
  const onDragOver = (event) => {
    event.preventDefault();
    if (event.dataTransfer) event.dataTransfer.dropEffect = 'copy';
  };
  const onDrop = (event) => {
    event.preventDefault();
    const files = Array.from(event.dataTransfer?.files ?? []).filter((file) => accepts(file.name));
    if (files.length > 0) onFiles({ files });
  };
  element.addEventListener('dragover', onDragOver);
  element.addEventListener('drop', onDrop);

  let detached = false;
  let unlisten = null;
  if (isHostMode && canInvokeHost()) {
    listenToHost(HOST_DROP_EVENT, async ({ payload } = {}) => {
      const paths = (payload?.paths ?? []).filter((path) => accepts(lastComponent(path)));
      if (detached || paths.length === 0 || !insideRect(element, payload?.position)) return;
      const read = await readHostFiles(paths);
      if (!detached && read.files.length > 0) onFiles(read);
    }).then((stop) => {
      if (detached) stop();
      else unlisten = stop;
    });
  }

  return () => {
    detached = true;
    element.removeEventListener('dragover', onDragOver);
    element.removeEventListener('drop', onDrop);
    unlisten?.();
  };
}
