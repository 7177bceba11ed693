/**
 * Asks the user to allow or deny an action an assistant wants to take (deploying,
 * deleting…). The page lists the waiting requests with every cycle of the command loop;
 * each gets one dialog naming the assistant, the action and its target. A request that
 * is answered elsewhere or expires loses its dialog on the next cycle. Unlike the page's
 * dialogs, these stay open across page changes: only the user's answer closes them.
 */
import { holdDialogFocus } from '../../components/dialog-focus.js';
import { t } from '../i18n.js';

const open = new Map(); // request id → close()
// Tools whose action has a text of its own in both languages; others show the service's.
const LOCALISED_ACTIONS = new Set(['start_deployment', 'delete_deployment', 'ui_start_deploy']);

const actionText = (request) =>
  LOCALISED_ACTIONS.has(request.tool) ? t(`mcp.actions.${request.tool}`) : request.action;

function element(tag, className, text) {
  const el = document.createElement(tag);
  if (className) el.className = className;
  if (text !== undefined) el.textContent = text;
  return el;
}

/**
 * Shows the dialog of one request.
 * @param {{id: string, client: string, action: string, target: string}} request
 * @param {(allow: boolean) => Promise<unknown>} answer
 */
function showRequest(request, answer) {
  const overlay = element('div', 'confirm-overlay mcp-confirm-overlay');
  const dialog = element('div', 'confirm-dialog mcp-confirm-dialog');
  dialog.id = `mcp-confirm-${request.id}`;
  dialog.setAttribute('role', 'alertdialog');
  dialog.setAttribute('aria-modal', 'true');
  const title = element('h2', 'mcp-confirm-title', t('mcp.confirmTitle'));
  title.id = `${dialog.id}-title`;
  dialog.setAttribute('aria-labelledby', title.id);
  const body = element(
    'p',
    'confirm-message',
    t('mcp.confirmBody', { client: request.client, action: actionText(request) }),
  );
  const target = element('p', 'mcp-confirm-target', t('mcp.confirmTarget', { target: request.target }));
  const note = element('p', 'text-sm text-text-secondary', t('mcp.confirmNote'));
  const error = element('p', 'text-sm text-danger mcp-confirm-error');
  const actions = element('div', 'confirm-actions');
  const deny = element('button', 'btn btn-secondary mcp-deny', t('mcp.deny'));
  const allow = element('button', 'btn btn-primary mcp-allow', t('mcp.allow'));
  deny.type = 'button';
  allow.type = 'button';
  actions.append(deny, allow);
  dialog.append(title, body, target, note, error, actions);
  overlay.appendChild(dialog);

  const close = () => {
    open.delete(request.id);
    overlay.remove();
    focus.release();
  };
  const send = async (choice) => {
    allow.disabled = true;
    deny.disabled = true;
    try {
      await answer(choice);
      close();
    } catch (err) {
      // Expired or answered elsewhere (404): nothing is left to decide.
      if (err?.status === 404) return close();
      error.textContent = `${t('mcp.answerFailed')}: ${err?.message ?? err}`;
      allow.disabled = false;
      deny.disabled = false;
    }
  };
  allow.addEventListener('click', () => send(true));
  deny.addEventListener('click', () => send(false));
  document.body.appendChild(overlay);
  // Deny has the focus: Enter on a surprise dialog must not allow a deployment.
  const focus = holdDialogFocus(dialog, { initialFocus: deny, onEscape: () => send(false) });
  open.set(request.id, close);
}

/**
 * Brings the dialogs in line with the waiting requests.
 * @param {{confirmations: () => Promise<Array<object>>, answer: (id: string, allow: boolean) => Promise<unknown>}} api
 */
export async function syncConfirmations(api) {
  let pending;
  try {
    pending = await api.confirmations();
  } catch {
    return; // a failed poll changes nothing on screen
  }
  if (!Array.isArray(pending)) return;
  const ids = new Set(pending.map((request) => request.id));
  for (const [id, close] of [...open]) if (!ids.has(id)) close();
  for (const request of pending) {
    if (!open.has(request.id)) showRequest(request, (allow) => api.answer(request.id, allow));
  }
}
