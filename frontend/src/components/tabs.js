/**
 * One tabs component for the whole UI: markup with the tab roles and states, the selected
 * tab marked, and arrow-key movement between tabs. Only the selected tab is in the Tab
 * order; Left/Right (and Home/End) move to another tab and select it by clicking it, so
 * each page keeps handling a selection in its click handler. Pages that redraw on a
 * selection give their tabs ids; the focus then follows to the redrawn tab.
 */
import { escapeHtml } from '../core/escape.js';

const attributes = (data) =>
  Object.entries(data ?? {})
    .map(([name, value]) => ` data-${name}="${escapeHtml(value)}"`)
    .join('');

/**
 * @param {{label: string, className?: string, tabs: {id?: string, label: string,
 *   selected: boolean, className?: string, data?: Record<string, string>,
 *   controls?: string}[]}} options label names the group; controls is the id of the
 *   panel a tab shows, where the panel is a separate element
 * @returns {string} the tab list's markup
 */
export function tabListMarkup({ label, className = '', tabs }) {
  const buttons = tabs
    .map(({ id, label: text, selected, className: tabClass = '', data, controls }) => {
      const idAttr = id ? ` id="${escapeHtml(id)}"` : '';
      const controlsAttr = controls ? ` aria-controls="${escapeHtml(controls)}"` : '';
      return `<button type="button" role="tab"${idAttr} class="${tabClass}${selected ? ' active' : ''}" aria-selected="${selected}" tabindex="${selected ? 0 : -1}"${controlsAttr}${attributes(data)}>${escapeHtml(text)}</button>`;
    })
    .join('');
  return `<div class="${className}" role="tablist" aria-label="${escapeHtml(label)}">${buttons}</div>`;
}

/** Marks the tabs of `tablist` for which `isSelected(tab)` holds as selected, the rest not. */
export function markSelectedTab(tablist, isSelected) {
  for (const tab of tablist?.querySelectorAll('[role="tab"]') ?? []) {
    const selected = Boolean(isSelected(tab));
    tab.classList.toggle('active', selected);
    tab.setAttribute('aria-selected', String(selected));
    tab.tabIndex = selected ? 0 : -1;
  }
}

const MOVES = {
  ArrowRight: (index, count) => (index + 1) % count,
  ArrowDown: (index, count) => (index + 1) % count,
  ArrowLeft: (index, count) => (index - 1 + count) % count,
  ArrowUp: (index, count) => (index - 1 + count) % count,
  Home: () => 0,
  End: (index, count) => count - 1,
};

/** The document's keydown handler for every tab list; installed once by the application. */
export function onTabKeydown(event) {
  const move = MOVES[event.key];
  const tab = event.target instanceof Element ? event.target.closest('[role="tab"]') : null;
  const tablist = tab?.closest('[role="tablist"]');
  if (!move || !tablist) return;
  const tabs = [...tablist.querySelectorAll('[role="tab"]')].filter((el) => !el.disabled);
  const next = tabs[move(tabs.indexOf(tab), tabs.length)];
  if (!next) return;
  event.preventDefault();
  next.focus();
  next.click();
  // A page that redrew its tabs on the click: focus the redrawn tab.
  if (!next.isConnected && next.id) document.getElementById(next.id)?.focus();
}
