/**
 * The API documentation viewer: a modal built from the server's /openapi.json, showing the
 * endpoints of a fixed set of groups, usage examples and a link to the interactive docs.
 * The parsed description is cached until the language changes.
 */
import { holdDialogFocus } from '../../components/dialog-focus.js';
import { escapeHtml } from '../../core/escape.js';
import { t } from '../../core/i18n.js';
import { closeOnPageChange } from '../../core/page-overlays.js';
import { openApiUrl, serverAddress } from './server-address.js';

/** Displayed groups, in order, with the OpenAPI tags each one gathers. */
export const API_GROUPS = [
  { name: 'Solutions', tags: ['solutions', 'versions', 'manual-export'] },
  { name: 'Deployments', tags: ['deployments'] },
  { name: 'Devices', tags: ['devices', 'docker-devices'] },
  { name: 'Device Management', tags: ['device-management'] },
  { name: 'Preview & Streaming', tags: ['preview'] },
  { name: 'Content Updates', tags: ['content-updates'] },
];

const METHOD_CLASSES = { get: 'get', post: 'post', delete: 'delete', put: 'put', patch: 'put' };

let cachedDescription = null;

/** Forgets the description, so the next opening fetches it again. */
export function dropApiDescription() {
  cachedDescription = null;
}

/**
 * @param {object} description a parsed OpenAPI document
 * @returns {{name: string, operations: {method: string, path: string, summary: string, description: string}[]}[]}
 *   the non-empty displayed groups; operations of other tags are left out
 */
export function groupOperations(description) {
  const byTag = new Map();
  for (const [path, item] of Object.entries(description?.paths ?? {})) {
    for (const [method, operation] of Object.entries(item ?? {})) {
      if (method === 'parameters' || !operation || typeof operation !== 'object') continue;
      const tag = operation.tags?.[0] ?? 'other';
      if (!byTag.has(tag)) byTag.set(tag, []);
      byTag.get(tag).push({
        method: method.toUpperCase(),
        path,
        summary: operation.summary ?? '',
        description: operation.description ?? '',
      });
    }
  }
  return API_GROUPS.map(({ name, tags }) => ({ name, operations: tags.flatMap((tag) => byTag.get(tag) ?? []) })).filter(
    (group) => group.operations.length > 0,
  );
}

function operationHtml({ method, path, summary, description }) {
  const kind = METHOD_CLASSES[method.toLowerCase()] ?? 'get';
  const note = summary ? ` <span class="text-text-muted">- ${escapeHtml(summary)}</span>` : '';
  const details =
    description && description !== summary
      ? `<div class="api-operation-description text-xs text-text-muted">${escapeHtml(description)}</div>`
      : '';
  return `<div class="api-operation"><span class="api-method api-method-${kind}">${escapeHtml(method)}</span> <code>${escapeHtml(path)}</code>${note}${details}</div>`;
}

function examplesHtml(address) {
  const curl = `curl -H "X-API-Key: YOUR_KEY" ${address}/api/solutions`;
  const fetchExample = `const response = await fetch('${address}/api/solutions', {\n  headers: { 'X-API-Key': 'YOUR_KEY' },\n});\nconst solutions = await response.json();`;
  return `
    <div class="text-xs text-text-secondary mb-1">curl</div>
    <pre class="api-example" tabindex="0" aria-label="curl">${escapeHtml(curl)}</pre>
    <div class="text-xs text-text-secondary mb-1 mt-2">${escapeHtml(t('settings.apiAccess.docs.fetchExample'))}</div>
    <pre class="api-example" tabindex="0" aria-label="${escapeHtml(t('settings.apiAccess.docs.fetchExample'))}">${escapeHtml(fetchExample)}</pre>`;
}

/** The viewer's body for a loaded description. */
export function docsBodyHtml(description, address = serverAddress()) {
  const groups = groupOperations(description)
    .map(
      (group) => `
        <details class="api-group">
          <summary>${escapeHtml(group.name)} (${group.operations.length})</summary>
          ${group.operations.map(operationHtml).join('')}
        </details>`,
    )
    .join('');
  return `
    <section class="mb-4">
      <h4 class="font-semibold mb-2">${escapeHtml(t('settings.apiAccess.docs.endpoints'))}</h4>
      ${groups}
    </section>
    <section class="mb-4">
      <h4 class="font-semibold mb-2">${escapeHtml(t('settings.apiAccess.docs.examples'))}</h4>
      ${examplesHtml(address)}
    </section>
    <div class="text-center">
      <a href="${escapeHtml(address)}/docs" target="_blank" rel="noopener noreferrer" class="api-docs-link">${escapeHtml(
        t('settings.apiAccess.docs.interactiveDocs'),
      )} ↗</a>
      <div class="text-xs text-text-muted mt-1">${escapeHtml(t('settings.apiAccess.docs.interactiveDocsDesc'))}</div>
    </div>`;
}

async function loadDescription(fetchFn) {
  if (cachedDescription) return cachedDescription;
  const response = await fetchFn(openApiUrl());
  if (!response.ok) throw new Error(`HTTP ${response.status}`);
  cachedDescription = await response.json();
  return cachedDescription;
}

let focusHold = null;
function closeApiDocs() {
  document.getElementById('api-docs-modal')?.remove();
  focusHold?.release();
  focusHold = null;
}
closeOnPageChange(closeApiDocs);

/** Opens the viewer (replacing an open one) and fills it once the description is there. */
export async function openApiDocs({ fetchFn = (url) => fetch(url) } = {}) {
  closeApiDocs();
  const overlay = document.createElement('div');
  overlay.id = 'api-docs-modal';
  overlay.className = 'modal-overlay';
  overlay.innerHTML = `
    <div class="modal-content api-docs-modal" role="dialog" aria-modal="true" aria-labelledby="api-docs-title">
      <div class="modal-header">
        <h3 class="modal-title" id="api-docs-title">${escapeHtml(t('settings.apiAccess.docs.title'))}</h3>
        <button type="button" id="api-docs-close" class="modal-close" aria-label="${escapeHtml(t('common.close'))}">×</button>
      </div>
      <div id="api-docs-body" class="modal-body">${escapeHtml(t('settings.apiAccess.docs.loading'))}</div>
    </div>`;
  overlay.addEventListener('click', (event) => {
    if (event.target === overlay || event.target.closest?.('#api-docs-close')) closeApiDocs();
  });
  document.body.appendChild(overlay);
  focusHold = holdDialogFocus(overlay.querySelector('[role="dialog"]'), { onEscape: closeApiDocs });

  const body = overlay.querySelector('#api-docs-body');
  try {
    const description = await loadDescription(fetchFn);
    body.innerHTML = docsBodyHtml(description);
  } catch (err) {
    console.error('[Settings] OpenAPI description failed:', err);
    body.innerHTML = `<p class="text-danger">${escapeHtml(t('settings.apiAccess.docs.loadError'))}</p>`;
  }
}
