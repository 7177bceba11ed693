/**
 * The deployment history (route `deployments`): counters, runs folded per solution and
 * day, step lists and delete. While a run is pending or running the page polls every 3 s,
 * and redraws only when some record's id, status, step or progress changed.
 */
import { deploymentsApi } from '../../core/api/deployments.js';
import { confirmDialog } from '../../core/dialogs.js';
import { i18n, onLocaleChange, t } from '../../core/i18n.js';
import { router } from '../../core/router.js';
import { openExternal } from '../../core/shell-bridge.js';
import { Toast } from '../../core/toast.js';
import { groupDeployments, historyFingerprint, isActive } from './history-rules.js';
import { emptyMarkup, pageMarkup, recordsMarkup } from './history-view.js';

const ROUTE = 'deployments';
export const POLL_INTERVAL_MS = 3000;

const page = { fingerprint: null, timer: null };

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

async function loadHistory() {
  try {
    const answer = await deploymentsApi.list(i18n.locale);
    const list = document.getElementById('deployments-list');
    if (!isShown() || !list) return;
    const records = Array.isArray(answer) ? answer : [];
    const fingerprint = historyFingerprint(answer);
    if (fingerprint !== page.fingerprint) {
      page.fingerprint = fingerprint;
      list.innerHTML = records.length === 0 ? emptyMarkup() : recordsMarkup(groupDeployments(records));
      setCounters(records);
    }
    if (!records.some(isActive)) stopPolling();
  } catch (err) {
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
