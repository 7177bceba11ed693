/**
 * Elements that act as buttons or links without being one (a card, a section header
 * holding a heading) carry role="button" or role="link" and tabindex="0"; this one
 * document listener gives them the keys native controls have: Enter for both, Space for
 * buttons. Their click handlers stay the one place that acts.
 */
const NATIVE = new Set(['BUTTON', 'A', 'INPUT', 'SELECT', 'TEXTAREA', 'SUMMARY']);

export function onActivationKeydown(event) {
  if (event.key !== 'Enter' && event.key !== ' ') return;
  const target = event.target;
  if (!(target instanceof Element) || NATIVE.has(target.tagName)) return;
  const role = target.getAttribute('role');
  if (role !== 'button' && role !== 'link') return;
  if (event.key === ' ' && role !== 'button') return;
  event.preventDefault();
  target.click();
}
