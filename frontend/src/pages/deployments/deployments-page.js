/**
 * The deployment history (route `deployments`): counters, runs folded per solution and
 * day, step lists and delete. While a run is pending or running the page polls every 3 s,
 * and redraws only when some record's id, status, step or progress changed.
 */
import { deploymentsApi } from '../../core/api/deployments.js';
import { solutionsApi } from '../../core/api/solutions.js';
import { confirmDialog } from '../../core/dialogs.js';
import { getLocalizedField, i18n, onLocaleChange, t } from '../../core/i18n.js';
import { router } from '../../core/router.js';
import { openExternal } from '../../core/shell-bridge.js';
import { Toast } from '../../core/toast.js';
import { groupDeployments, historyFingerprint, isActive } from './history-rules.js';
import { emptyMarkup, pageMarkup, recordsMarkup } from './history-view.js';

const ROUTE = 'deployments';
export const POLL_INTERVAL_MS = 3000;

// `drawing` numbers the renders: a load started for an earlier render (another language,
// an earlier visit) never draws into a later one.
const page = { fingerprint: null, timer: null, drawing: 0 };
// Step names per language and solution ("zh:demo" → Map of step id → name), fetched once.
const stepNameCache = new Map();

const isShown = () => router.currentRoute === ROUTE;
const errorText = (err) => `${t('common.error')}: ${err?.message ?? ''}`;

function stopPolling() {
  if (page.timer !== null) clearInterval(page.timer);
  page.timer = null;
}

function startPolling() {
  stopPolling();
  page.timer = setInterval(() => {
    if (isShown()) loadHistory();
    else stopPolling();
  }, POLL_INTERVAL_MS);
}

function setCounters(records) {
  const set = (id, value) => {
    const el = document.getElementById(id);
    if (el) el.textContent = String(value);
  };
  set('stat-total', records.length);
  set('stat-success', records.filter((r) => r.status === 'completed').length);
  set('stat-failed', records.filter((r) => r.status === 'failed').length);
}

async function stepNamesOf(solutionId, lang) {
  const key = `${lang}:${solutionId}`;
  if (!stepNameCache.has(key)) {
    const names = solutionsApi
      .getDeployment(solutionId, lang)
      .then((definition) => {
        const steps = Array.isArray(definition?.devices) ? definition.devices : [];
        return new Map(steps.map((step) => [step.id, getLocalizedField(step, 'name')]));
      })
      .catch(() => {
        stepNameCache.delete(key); // a solution that cannot be read now may be readable later
        return new Map();
      });
    stepNameCache.set(key, names);
  }
  return stepNameCache.get(key);
}

/** @returns {Promise<(record, step) => string>} a step's name in the language: the solution's own, else the stored one */
async function stepNamer(records, lang) {
  const ids = [...new Set(records.map((record) => record.solution_id).filter(Boolean))];
  const maps = new Map(await Promise.all(ids.map(async (id) => [id, await stepNamesOf(id, lang)])));
  return (record, step) => maps.get(record.solution_id)?.get(step?.id) || step?.name || step?.id || '';
}

async function loadHistory() {
  const drawing = page.drawing;
  const lang = i18n.locale;
  const current = () => drawing === page.drawing && isShown();
  try {
    const answer = await deploymentsApi.list(lang);
    const records = Array.isArray(answer) ? answer : [];
    const fingerprint = historyFingerprint(answer, lang);
    const changed = fingerprint !== page.fingerprint;
    const stepName = changed ? await stepNamer(records, lang) : null;
    const list = document.getElementById('deployments-list');
    if (!current() || !list) return;
    if (changed && fingerprint !== page.fingerprint) {
      page.fingerprint = fingerprint;
      list.innerHTML = records.length === 0 ? emptyMarkup() : recordsMarkup(groupDeployments(records), stepName);
      setCounters(records);
    }
    if (!records.some(isActive)) stopPolling();
  } catch (err) {
    if (drawing !== page.drawing) return;
    console.error('[Deployments] Failed to load the history:', err);
    stopPolling();
    if (!isShown()) return;
    Toast.error(errorText(err));
    const list = document.getElementById('deployments-list');
    if (list) list.innerHTML = emptyMarkup();
  }
}

function toggleArea(button, area) {
  if (!area) return;
  const open = area.style.display === 'none';
  area.style.display = open ? '' : 'none';
  button.classList.toggle('expanded', open);
  button.setAttribute('aria-expanded', String(open));
}

/** Removes a deleted record's card, and its group when that was the group's last run. */
function removeCard(card) {
  const group = card.classList.contains('deployment-child-card') ? card.closest('.deployment-group') : null;
  card.remove();
  if (group && !group.querySelector('.deployment-child-card')) group.remove();
}

async function deleteRecord(card) {
  if (!(await confirmDialog(t('devices.actions.confirmDelete')))) return;
  try {
    await deploymentsApi.delete(card.dataset.deploymentId);
    removeCard(card);
    Toast.success(t('devices.actions.deleted'));
  } catch (err) {
    Toast.error(errorText(err));
  }
}

function onListClick(event) {
  const target = event.target instanceof Element ? event.target : null;
  // An address a deployment produced opens in the system browser.
  const produced = target?.closest('a[data-external-url]');
  if (produced) {
    event.preventDefault();
    openExternal(produced.dataset.externalUrl);
    return;
  }
  const groupExpand = target?.closest('.deployment-group-expand');
  const recordExpand = target?.closest('.deployment-record-expand');
  const remove = target?.closest('.deployment-record-delete');
  if (!groupExpand && !recordExpand && !remove) return;
  // The card itself must not see these clicks.
  event.stopPropagation();
  if (groupExpand) {
    const group = groupExpand.closest('.deployment-group');
    toggleArea(groupExpand, group?.querySelector('.deployment-group-children'));
  } else if (recordExpand) {
    const card = recordExpand.closest('[data-deployment-id]');
    toggleArea(recordExpand, card?.querySelector('.deployment-steps'));
  } else {
    deleteRecord(remove.closest('[data-deployment-id]'));
  }
}

function render() {
  const area = document.getElementById('content-area');
  if (!area) return undefined;
  area.innerHTML = pageMarkup();
  document.getElementById('deployments-list').addEventListener('click', onListClick);
  page.fingerprint = null;
  page.drawing += 1;
  const loaded = loadHistory();
  // Started now so that a first load finding nothing active can stop it again.
  startPolling();
  return loaded;
}

onLocaleChange(() => {
  if (isShown()) render();
});

/** Route handler of `deployments`; parameters are ignored. */
export function renderDeploymentsPage() {
  return render();
}
