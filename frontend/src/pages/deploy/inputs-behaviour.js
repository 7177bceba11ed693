/** Document-wide behaviour of the deploy forms: SSH memory, host templates, conditions. */
import { markPasswordToggle } from '../../core/password-toggle.js';
import { rewriteHostTemplate } from './rules/templates.js';
import { sshMemory } from './view/forms.js';

/** Rewrites every host-template field on the page after a host change. */
export function applyHostTemplates(host, root = document) {
  for (const field of root.querySelectorAll('[data-default-template]')) {
    const next = rewriteHostTemplate(field.value, field.dataset.defaultTemplate, host);
    if (next !== null) field.value = next;
  }
}

function onInput(event) {
  const id = event.target?.id ?? '';
  const host = /^ssh-host-(.+)$/.exec(id);
  if (host) {
    sshMemory.remember(host[1], 'host', event.target.value);
    const value = event.target.value.trim();
    if (value) applyHostTemplates(value);
    return;
  }
  const user = /^ssh-user-(.+)$/.exec(id);
  if (user) sshMemory.remember(user[1], 'username', event.target.value);
}

function onToggleClick(event) {
  const toggle = event.target.closest?.('.ssh-password-toggle');
  const input = toggle && document.getElementById(toggle.dataset.targetInput);
  if (!input) return;
  const reveal = input.type === 'password';
  input.type = reveal ? 'text' : 'password';
  toggle.classList.toggle('visible', reveal);
  markPasswordToggle(toggle, reveal);
}

let installed = false;

/** Installs the document listeners once for the life of the page script. */
export function installFormBehaviour() {
  if (installed) return;
  installed = true;
  document.addEventListener('input', onInput);
  document.addEventListener('click', onToggleClick);
}

/** Stores the host and user values the freshly bound forms show. */
export function rememberShownSshValues(root) {
  for (const field of root.querySelectorAll('input[id^="ssh-host-"], input[id^="ssh-user-"]')) {
    const [, kind, stepId] = /^ssh-(host|user)-(.+)$/.exec(field.id) ?? [];
    if (stepId) sshMemory.remember(stepId, kind === 'host' ? 'host' : 'username', field.value);
  }
}

const controlValue = (element) => {
  if (!element) return undefined;
  return element.type === 'checkbox' ? (element.checked ? 'true' : 'false') : element.value;
};

/** Shows each conditional field exactly while its controlling field has the wanted value. */
export function evaluateConditions(root = document) {
  for (const wrap of root.querySelectorAll('[data-show-when-field]')) {
    const control = document.getElementById(`input-${wrap.dataset.deviceId}-${wrap.dataset.showWhenField}`);
    const shown = controlValue(control) === wrap.dataset.showWhenValue;
    wrap.hidden = !shown;
    for (const field of wrap.querySelectorAll('input, select, textarea')) {
      if (!shown && field.required) {
        field.required = false;
        field.dataset.wasRequired = 'true';
      } else if (shown && field.dataset.wasRequired === 'true') {
        field.required = true;
        delete field.dataset.wasRequired;
      }
    }
  }
}
