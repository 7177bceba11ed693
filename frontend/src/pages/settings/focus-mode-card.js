/** The focus-mode card: the switch and the choice of the solution the app opens on. */
import { solutionsApi } from '../../core/api/solutions.js';
import { escapeHtml } from '../../core/escape.js';
import { getFocusSolutionId, setFocusMode } from '../../core/focus-mode.js';
import { i18n, t } from '../../core/i18n.js';
import { Toast } from '../../core/toast.js';

async function fillSolutionSelect(select) {
  let solutions;
  try {
    solutions = await solutionsApi.list(i18n.locale, true);
  } catch (err) {
    console.error('[Settings] solution list failed:', err);
    return;
  }
  if (!Array.isArray(solutions) || !select.isConnected) return;
  const current = getFocusSolutionId();
  select.innerHTML = solutions
    .map(
      (solution) =>
        `<option value="${escapeHtml(solution.id)}"${solution.id === current ? ' selected' : ''}>${escapeHtml(solution.name)}</option>`,
    )
    .join('');
}

export function wireFocusModeCard(root) {
  const toggle = root.querySelector('#focus-mode-toggle');
  const selector = root.querySelector('#focus-solution-selector');
  const select = root.querySelector('#focus-solution-select');
  if (!toggle || !selector || !select) return;

  toggle.addEventListener('change', () => {
    if (toggle.checked) {
      setFocusMode(true, select.value || getFocusSolutionId());
      selector.classList.remove('hidden');
      Toast.success(t('settings.focusMode.enabled'));
    } else {
      setFocusMode(false);
      selector.classList.add('hidden');
      Toast.success(t('settings.focusMode.disabled'));
    }
  });
  select.addEventListener('change', () => {
    if (toggle.checked && select.value) setFocusMode(true, select.value);
  });
  fillSolutionSelect(select);
}
