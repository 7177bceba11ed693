/**
 * The formatting toolbar over a selection inside an editable Markdown block: bold, italic,
 * link, bullet list and numbered list. Buttons act on mouse-down so the selection stays.
 */
import { promptDialog } from '../core/dialogs.js';

const BUTTONS = [
  { label: 'B', command: 'bold', wrap: 'strong' },
  { label: 'I', command: 'italic', wrap: 'em' },
  { label: '🔗', command: 'createLink', wrap: 'a' },
  { label: '•', command: 'insertUnorderedList' },
  { label: '1.', command: 'insertOrderedList' },
];

let toolbar = null;
let onSelection = null;

function editableOf(selection) {
  const node = selection?.anchorNode;
  const element = node?.nodeType === Node.ELEMENT_NODE ? node : node?.parentElement;
  return element?.closest('.editor-wysiwyg') ?? null;
}

function wrapSelection(tag, href) {
  const selection = window.getSelection();
  if (!selection?.rangeCount) return;
  const range = selection.getRangeAt(0);
  const wrapper = document.createElement(tag);
  if (href) wrapper.href = href;
  wrapper.append(range.extractContents());
  range.insertNode(wrapper);
}

async function apply(button) {
  const selection = window.getSelection();
  const editable = editableOf(selection);
  if (!editable) return;
  const savedRange = selection.rangeCount ? selection.getRangeAt(0).cloneRange() : null;
  let value;
  if (button.command === 'createLink') {
    value = await promptDialog('链接地址');
    if (!value) return;
    selection.removeAllRanges();
    if (savedRange) selection.addRange(savedRange);
  }
  const done = typeof document.execCommand === 'function' && document.execCommand(button.command, false, value);
  if (!done && button.wrap) wrapSelection(button.wrap, value);
  editable.dispatchEvent(new Event('input', { bubbles: true }));
}

function place() {
  const selection = window.getSelection();
  const range = selection?.rangeCount ? selection.getRangeAt(0) : null;
  const rect = range?.getBoundingClientRect();
  const show = selection && !selection.isCollapsed && editableOf(selection) && rect && (rect.width || rect.height);
  toolbar.classList.toggle('hidden', !show);
  if (!show) return;
  toolbar.style.left = `${rect.left + window.scrollX}px`;
  toolbar.style.top = `${rect.top + window.scrollY - toolbar.offsetHeight - 8}px`;
}

export function mountFloatingToolbar() {
  if (toolbar) return;
  toolbar = document.createElement('div');
  toolbar.className = 'editor-float-toolbar hidden';
  for (const button of BUTTONS) {
    const element = document.createElement('button');
    element.type = 'button';
    element.textContent = button.label;
    element.addEventListener('mousedown', (event) => {
      event.preventDefault();
      apply(button);
    });
    toolbar.append(element);
  }
  document.body.append(toolbar);
  onSelection = () => place();
  document.addEventListener('selectionchange', onSelection);
}

export function removeFloatingToolbar() {
  if (!toolbar) return;
  document.removeEventListener('selectionchange', onSelection);
  toolbar.remove();
  toolbar = null;
  onSelection = null;
}
