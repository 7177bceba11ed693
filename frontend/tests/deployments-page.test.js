// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { deploymentsApi } from '../src/core/api/deployments.js';
import { ApiError } from '../src/core/api/request.js';
import { solutionsApi } from '../src/core/api/solutions.js';
import { i18n } from '../src/core/i18n.js';
import { router } from '../src/core/router.js';
import { Toast } from '../src/core/toast.js';
import { POLL_INTERVAL_MS, renderDeploymentsPage } from '../src/pages/deployments/deployments-page.js';

const at = (hour) => new Date(2026, 11, 3, hour, 0, 0).toISOString();
const run = (id, status, extra = {}) => ({
  id,
  solution_id: 'demo',
  solution_name: 'Demo',
  device_id: 'local',
  started_at: at(Number(id.replace(/\D/g, '')) || 1),
  status,
  ...extra,
});
const flush = async () => {
  for (let i = 0; i < 20; i += 1) await Promise.resolve();
};
const text = (selector) => document.querySelector(selector)?.textContent.trim();

beforeEach(() => {
  vi.useFakeTimers();
  document.body.innerHTML = '<div id="content-area"></div>';
  router.currentRoute = 'deployments';
  vi.spyOn(Toast, 'success').mockImplementation(() => null);
  vi.spyOn(Toast, 'error').mockImplementation(() => null);
  vi.spyOn(solutionsApi, 'getDeployment').mockResolvedValue({ devices: [] });
});
afterEach(() => {
  router.currentRoute = null;
  vi.clearAllTimers();
  vi.useRealTimers();
});

describe('deployments page', () => {
  test('a completed step shows the addresses it produced; a link opens in the browser', async () => {
    const steps = [
      {
        id: 'install',
        name: 'Install',
        status: 'completed',
        outputs: { dashboard_url: 'http://127.0.0.1:8090/', pid: '42' },
      },
    ];
    vi.spyOn(deploymentsApi, 'list').mockResolvedValue([run('r1', 'completed', { steps })]);
    const open = vi.spyOn(window, 'open').mockImplementation(() => null);
    await renderDeploymentsPage();
    await flush();
    const link = document.querySelector('.deployment-steps a[data-external-url]');
    expect(link.textContent).toBe('http://127.0.0.1:8090/');
    expect(text('.deployment-steps .produced-values')).toContain('pid: 42');
    link.click();
    expect(open).toHaveBeenCalledWith('http://127.0.0.1:8090/', '_blank', 'noopener,noreferrer');
  });

  test('three runs of a day with one failure: one group "3 times (1 failed)", badge 2/3 coloured by the newest run, counters', async () => {
    vi.spyOn(deploymentsApi, 'list').mockResolvedValue([
      run('r1', 'completed'),
      run('r2', 'failed'),
      run('r3', 'completed', {
        steps: [
          { name: 'Pull', status: 'completed' },
          { name: 'Run', status: 'weird' },
        ],
      }),
    ]);
    await renderDeploymentsPage();
    const groups = document.querySelectorAll('.deployment-group');
    expect(groups).toHaveLength(1);
    expect(text('.deployment-group-count')).toBe('3 times (1 failed)');
    const badge = groups[0].querySelector('.deployment-record-controls .status-badge');
    // Coloured by the newest run (r3 completed), not by the earlier failure.
    expect([badge.textContent, badge.className]).toEqual(['2/3', 'status-badge ready']);
    expect([text('#stat-total'), text('#stat-success'), text('#stat-failed')]).toEqual(['3', '2', '1']);
    // Newest first inside the group; the step without a text shows its raw status.
    const children = [...document.querySelectorAll('.deployment-child-card')].map((c) => c.dataset.deploymentId);
    expect(children).toEqual(['r3', 'r2', 'r1']);
    expect(text('.step-item.weird .step-status-label')).toBe('weird');
    expect(text('#steps-r3 .step-item.completed .step-status-label')).toBe('Done');
  });

  test('a cancelled run shows "Cancelled" in the pending class', async () => {
    vi.spyOn(deploymentsApi, 'list').mockResolvedValue([run('r1', 'cancelled', { solution_id: 'other' })]);
    await renderDeploymentsPage();
    const badge = document.querySelector('.deployment-record-card .status-badge');
    expect([badge.textContent, badge.className]).toEqual(['Cancelled', 'status-badge pending']);
    expect([text('#stat-success'), text('#stat-failed')]).toEqual(['0', '0']);
  });

  test('polls while something runs, redraws only on change, stops once nothing is active', async () => {
    const list = vi
      .spyOn(deploymentsApi, 'list')
      .mockResolvedValueOnce([run('r1', 'running', { progress: 10, solution_name: 'A' })])
      .mockResolvedValueOnce([run('r1', 'running', { progress: 10, solution_name: 'A' })])
      .mockResolvedValueOnce([run('r1', 'completed', { progress: 100 })]);
    await renderDeploymentsPage();
    const firstDraw = document.querySelector('.deployment-records');

    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS);
    expect(list).toHaveBeenCalledTimes(2);
    expect(document.querySelector('.deployment-records')).toBe(firstDraw);
    expect(text('.deployment-record-title')).toBe('A');

    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS);
    expect(document.querySelector('.deployment-records')).not.toBe(firstDraw);
    expect(text('.status-badge')).toBe('Completed');

    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS * 3);
    expect(list).toHaveBeenCalledTimes(3);
  });

  test('a running run is marked on its card and in its badge', async () => {
    vi.spyOn(deploymentsApi, 'list').mockResolvedValue([
      run('r1', 'running'),
      run('r5', 'completed', { solution_id: 'x' }),
    ]);
    await renderDeploymentsPage();
    const running = document.querySelector('[data-deployment-id="r1"]');
    expect(running.classList.contains('deployment-active')).toBe(true);
    expect(running.querySelector('.status-badge .deployment-running-mark')).not.toBeNull();
    expect(document.querySelector('[data-deployment-id="r5"]').classList.contains('deployment-active')).toBe(false);
  });

  test('steps show the step names of the solution in the current language, else the stored name', async () => {
    vi.spyOn(deploymentsApi, 'list').mockResolvedValue([
      run('r1', 'completed', {
        solution_id: 'named',
        steps: [
          { id: 'install', name: 'install', status: 'completed' },
          { id: 'gone', name: 'Old step', status: 'completed' },
        ],
      }),
    ]);
    const definition = vi.spyOn(solutionsApi, 'getDeployment').mockResolvedValue({
      devices: [{ id: 'install', name: 'Install', name_i18n: { en: 'Install', zh: '安装' } }],
    });
    i18n.locale = 'zh';
    try {
      await renderDeploymentsPage();
      await flush();
      expect(definition).toHaveBeenCalledWith('named', 'zh');
      expect([...document.querySelectorAll('.step-name')].map((el) => el.textContent)).toEqual(['安装', 'Old step']);
    } finally {
      router.currentRoute = null; // no redraw (and no request) for the switch back
      i18n.locale = 'en';
    }
  });

  test('a language change while a load is in flight draws the new language, whatever answers first', async () => {
    const answers = {};
    const list = vi
      .spyOn(deploymentsApi, 'list')
      .mockImplementation((lang) => new Promise((resolve) => (answers[lang] = resolve)));
    renderDeploymentsPage();
    i18n.locale = 'zh';
    try {
      expect(list.mock.calls).toEqual([['en'], ['zh']]);
      answers.en([run('r1', 'completed', { solution_name: 'Demo' })]);
      await flush();
      answers.zh([run('r1', 'completed', { solution_name: '演示' })]);
      await flush();
      expect(text('.deployment-record-title')).toBe('演示');
      expect(text('.status-badge')).toBe('已完成');
    } finally {
      router.currentRoute = null; // no redraw (and no request) for the switch back
      i18n.locale = 'en';
    }
  });

  test('the poll stops at its first tick after the route changed', async () => {
    const list = vi.spyOn(deploymentsApi, 'list').mockResolvedValue([run('r1', 'pending')]);
    await renderDeploymentsPage();
    router.currentRoute = 'solutions';
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS * 3);
    expect(list).toHaveBeenCalledTimes(1);
  });

  test('a failed load shows the error toast and the empty state, and stops polling', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const list = vi.spyOn(deploymentsApi, 'list').mockRejectedValue(new ApiError('Not Found', 404));
    await renderDeploymentsPage();
    expect(Toast.error).toHaveBeenCalledWith('Error: Not Found');
    expect(text('#deployments-list .empty-state-title')).toBe('No deployments yet');
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS * 2);
    expect(list).toHaveBeenCalledTimes(1);
  });

  test('expanding toggles the step list; deleting the last child removes the whole group', async () => {
    vi.spyOn(deploymentsApi, 'list').mockResolvedValue([
      run('r1', 'completed', { steps: [{ name: 'Pull', status: 'completed' }] }),
      run('r2', 'failed'),
    ]);
    const remove = vi.spyOn(deploymentsApi, 'delete').mockResolvedValue(null);
    await renderDeploymentsPage();

    const expand = document.querySelector('[data-deployment-id="r1"] .deployment-record-expand');
    expand.click();
    expect([document.getElementById('steps-r1').style.display, expand.classList.contains('expanded')]).toEqual([
      '',
      true,
    ]);

    const confirmDelete = async (id) => {
      document.querySelector(`[data-deployment-id="${id}"] .deployment-record-delete`).click();
      expect(text('.confirm-message')).toBe('Are you sure you want to delete this deployment record?');
      document.querySelector('.confirm-ok').click();
      await flush();
    };
    await confirmDelete('r2');
    expect(remove).toHaveBeenCalledWith('r2');
    expect(document.querySelectorAll('.deployment-group')).toHaveLength(1);
    await confirmDelete('r1');
    expect(document.querySelectorAll('.deployment-group, .deployment-child-card')).toHaveLength(0);
    expect(Toast.success).toHaveBeenCalledWith('Deployment record deleted');
    // Counters wait for the next redraw.
    expect(text('#stat-total')).toBe('2');
  });

  test('a failed delete keeps the card and shows the error', async () => {
    vi.spyOn(deploymentsApi, 'list').mockResolvedValue([run('r1', 'completed')]);
    vi.spyOn(deploymentsApi, 'delete').mockRejectedValue(new ApiError('gone', 404));
    await renderDeploymentsPage();
    document.querySelector('.deployment-record-delete').click();
    document.querySelector('.confirm-ok').click();
    await flush();
    expect(Toast.error).toHaveBeenCalledWith('Error: gone');
    expect(document.querySelectorAll('.deployment-record-card')).toHaveLength(1);
  });
});
