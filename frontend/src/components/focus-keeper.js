/**
 * Keeps the keyboard focus through a redraw that replaces the focused control: the new
 * control with the same id, or the same tag and first data attribute, gets the focus
 * instead of the page body.
 */
const quoted = (value) => `"${String(value).replace(/["\\]/g, '\\$&')}"`;

function selectorFor(element) {
  if (element.id) return `[id=${quoted(element.id)}]`;
  const [name, value] = Object.entries(element.dataset)[0] ?? [];
  if (name === undefined) return null;
  const attribute = name.replace(/[A-Z]/g, (letter) => `-${letter.toLowerCase()}`);
  return `${element.tagName.toLowerCase()}[data-${attribute}=${quoted(value)}]`;
}

/** Runs `redraw` and moves the focus to the replacement of the control that had it. */
export function redrawKeepingFocus(redraw, doc = document) {
  const active = doc.activeElement;
  const selector = active && active !== doc.body ? selectorFor(active) : null;
  redraw();
  if (selector && !active.isConnected) doc.querySelector(selector)?.focus();
}
