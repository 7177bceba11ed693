/**
 * Solution content updates: a check (silent 5 s after start-up, or from the button) whose
 * result waits in module state until the settings page shows it in its Updates card, and
 * downloads of one or all updates. A check never overlaps another.
 */
import { contentUpdatesApi } from '../../core/api/content-updates.js';
import { localDateTime } from '../../core/dates.js';
import { escapeHtml } from '../../core/escape.js';
import { i18n, t } from '../../core/i18n.js';
import { Toast } from '../../core/toast.js';
import { formatSize } from './format-size.js';
import { errorText } from './messages.js';

const SECTION_ID = 'content-updates-section';
const CHECK_BUTTON_ID = 'check-content-updates-btn';

function itemHtml(item) {
  const name = item.name || item.solution_id;
  const badge = item.is_new
    ? ` <span class="badge content-update-new">${escapeHtml(t('contentUpdates.new'))}</span>`
    : '';
  const size = item.size
    ? `<div class="text-xs text-text-muted">${escapeHtml(t('contentUpdates.size'))}: ${escapeHtml(formatSize(item.size))}</div>`
    : '';
  return `
    <div class="content-update-row flex items-center justify-between gap-3">
      <div class="min-w-0">
        <div class="font-medium">${escapeHtml(name)}${badge}</div>
        ${size}
      </div>
      <div class="flex items-center gap-2">
        <span id="update-status-${escapeHtml(item.solution_id)}" class="text-xs text-text-muted"></span>
        <button type="button" class="btn btn-secondary btn-sm update-single-btn"
          data-solution-id="${escapeHtml(item.solution_id)}" data-name="${escapeHtml(name)}">${escapeHtml(t('contentUpdates.update'))}</button>
      </div>
    </div>`;
}

/** The column's content for a state; exported for the unit tests. */
export function contentUpdatesHtml({ lastResult, lastChecked }) {
  const checked = lastChecked ? localDateTime(lastChecked) : t('contentUpdates.never');
  let html = `<div class="text-xs text-text-muted mb-2">${escapeHtml(t('contentUpdates.lastChecked'))}: ${escapeHtml(checked)}</div>`;
  if (!lastResult) return html;
  const { updates } = lastResult;
  if (updates.length === 0)
    return `${html}<div class="text-sm text-success">${escapeHtml(t('contentUpdates.noUpdates'))}</div>`;
  html += `
    <div class="flex items-center justify-between mb-2">
      <span class="text-sm font-medium">${escapeHtml(t('contentUpdates.updatesAvailable', { count: updates.length }))}</span>
      <button type="button" id="update-all-btn" class="btn btn-primary btn-sm">${escapeHtml(t('contentUpdates.updateAll'))}</button>
    </div>
    <div class="space-y-2">${updates.map(itemHtml).join('')}</div>`;
  return html;
}

/**
 * The failed check's toast in the current language: the backend explains failures of the
 * content server in its own (English) words, so the reason is named by the kind of failure.
 */
export function checkFailedText(err) {
  const status = err?.status;
  const refused = status === 502 && /^Content index refused/.test(err?.data?.detail ?? '');
  const reason =
    status === 0
      ? 'offline'
      : status === 408
        ? 'timeout'
        : status === 503
          ? 'noSource'
          : refused
            ? 'unsigned'
            : 'server';
  return t('contentUpdates.checkFailed', { reason: t(`contentUpdates.reasons.${reason}`) });
}

/** `updates`: the updates of installed solutions, then the new solutions. */
function withUpdates(answer) {
  const updates = [...(answer?.available_updates ?? []), ...(answer?.new_solutions ?? [])];
  return { ...answer, updates };
}

/**
 * The column's state and behaviour. Dependencies are parameters so the rules can be tested
 * without a backend.
 */
export function createContentUpdates({
  api = contentUpdatesApi,
  toast = Toast,
  doc = globalThis.document,
  now = () => new Date(),
} = {}) {
  const state = { lastResult: null, lastChecked: null, checking: false };

  function setCheckButton(busy) {
    const button = doc?.getElementById(CHECK_BUTTON_ID);
    if (!button) return;
    button.disabled = busy;
    button.textContent = t(busy ? 'contentUpdates.checking' : 'contentUpdates.checkForUpdates');
  }

  function render() {
    const section = doc?.getElementById(SECTION_ID);
    if (section) section.innerHTML = contentUpdatesHtml(state);
  }

  async function check(silent = false) {
    if (state.checking) return;
    state.checking = true;
    setCheckButton(true);
    try {
      const answer = withUpdates(await api.check(i18n.locale));
      state.lastResult = answer;
      state.lastChecked = now();
      render();
      if (!silent) {
        const count = answer.updates.length;
        if (count > 0) toast.info(t('contentUpdates.updatesAvailable', { count }));
        else toast.success(t('contentUpdates.noUpdates'));
      }
    } catch (err) {
      if (!silent) toast.error(checkFailedText(err));
      console.error('Content update check failed:', err);
    } finally {
      state.checking = false;
      setCheckButton(false);
    }
  }

  async function updateOne(button) {
    const { solutionId, name } = button.dataset;
    const status = doc.getElementById(`update-status-${solutionId}`);
    button.disabled = true;
    button.textContent = t('contentUpdates.updating');
    try {
      await api.download(solutionId);
      button.textContent = t('contentUpdates.updated');
      button.classList.replace('btn-secondary', 'btn-primary');
      if (status) status.textContent = '';
      toast.success(t('contentUpdates.solutionUpdated', { name }));
    } catch (err) {
      button.textContent = t('contentUpdates.failed');
      if (status) status.textContent = err?.message ?? String(err);
      button.disabled = false;
      toast.error(errorText(err));
    }
  }

  async function updateAll(button) {
    const singles = [...doc.querySelectorAll('.update-single-btn')];
    button.disabled = true;
    button.textContent = t('contentUpdates.updating');
    for (const single of singles) single.disabled = true;
    let answer;
    try {
      answer = await api.downloadAll();
    } catch (err) {
      toast.error(errorText(err));
      button.disabled = false;
      button.textContent = t('contentUpdates.updateAll');
      for (const single of singles) single.disabled = false;
      return;
    }
    const results = Array.isArray(answer?.results) ? answer.results : [];
    if (results.some((result) => result?.status === 'failed')) toast.error(t('contentUpdates.downloadFailed'));
    else toast.success(t('contentUpdates.downloadComplete'));
    await check(true);
    // Also when that check failed: never leave the column with every button disabled.
    render();
  }

  /** One delegated listener on the column's section of the page now drawn. */
  function wire(root) {
    root.querySelector(`#${CHECK_BUTTON_ID}`)?.addEventListener('click', () => check(false));
    root.querySelector(`#${SECTION_ID}`)?.addEventListener('click', (event) => {
      const target = event.target instanceof Element ? event.target : null;
      const single = target?.closest('.update-single-btn');
      const all = target?.closest('#update-all-btn');
      if (single && !single.disabled) updateOne(single);
      else if (all && !all.disabled) updateAll(all);
    });
  }

  return { state, check, render, wire };
}

const contentUpdates = createContentUpdates();

/** Runs one check; `silent` shows nothing and only logs failures. */
export const checkContentUpdates = (silent = false) => contentUpdates.check(silent);
/** Draws the column from the module state, when it is on screen. */
export const renderContentUpdates = () => contentUpdates.render();
/** Wires the check button and the column's buttons of a freshly drawn page. */
export const wireContentUpdates = (root) => contentUpdates.wire(root);
