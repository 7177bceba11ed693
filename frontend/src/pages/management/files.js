/** The solution's files as the management dialog shows them: flattened, grouped, sized. */

/** The four content files, in display order, with their fixed (not localised) labels. */
export const CONTENT_FILES = [
  { file: 'guide.md', label: 'Deploy Guide (EN)', group: 'deployGuides' },
  { file: 'guide_zh.md', label: 'Deploy Guide (ZH)', group: 'deployGuides' },
  { file: 'description.md', label: 'Introduction (EN)', group: 'introPages' },
  { file: 'description_zh.md', label: 'Introduction (ZH)', group: 'introPages' },
];

const CONTENT_NAMES = new Set(CONTENT_FILES.map((entry) => entry.file));
const TEXT_EXTENSIONS = new Set(['.md', '.txt', '.yaml', '.yml', '.json', '.js', '.py', '.html', '.css']);

/**
 * Walks the file tree depth-first, in order.
 * @returns {{path: string, name: string, size: number, kind: 'text'|'binary'}[]}
 */
export function flattenFiles(nodes) {
  const files = [];
  const walk = (list) => {
    for (const node of list ?? []) {
      if (node.type === 'directory') walk(node.children);
      else if (node.type === 'file')
        files.push({
          path: node.path,
          name: node.name,
          size: node.size ?? 0,
          kind: TEXT_EXTENSIONS.has(node.extension) ? 'text' : 'binary',
        });
    }
  };
  walk(nodes);
  return files;
}

export const isContentFile = (path) => CONTENT_NAMES.has(path);

/** "{n} B", "{x} KB" or "{x} MB" with one decimal. */
export function formatSize(bytes) {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

/** The directory of a path ("." for top-level files). */
export function directoryOf(path) {
  const slash = path.lastIndexOf('/');
  return slash < 0 ? '.' : path.slice(0, slash);
}

/** Groups items by the directory of `pathOf(item)`, in the order directories are first met. */
export function groupByDirectory(items, pathOf = (item) => item.path) {
  const groups = new Map();
  for (const item of items) {
    const dir = directoryOf(pathOf(item));
    if (!groups.has(dir)) groups.set(dir, []);
    groups.get(dir).push(item);
  }
  return [...groups].map(([directory, files]) => ({ directory, files }));
}

/** Files of an import package shown on its Assets tab: all but content files and solution.yaml. */
export const packageAssetPaths = (paths) =>
  (paths ?? []).filter((path) => !isContentFile(path) && path !== 'solution.yaml');
