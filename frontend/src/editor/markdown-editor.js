/**
 * Rendered Markdown made editable in place and saved back as Markdown. HTML that enters
 * the block (pasted text, a table's Markdown rendered again) is sanitised first. `section`
 * tells the backend which part of the file the block shows, so that saving the block
 * leaves the rest of the file as it is.
 */
import { marked } from 'marked';
import TurndownService from 'turndown';
import { confirmDialog } from '../core/dialogs.js';
import { sanitizeContentHtml } from '../core/content-html.js';
import { resolveAssetUrl } from '../core/api.js';
import { debouncedSaver } from './debounce.js';
import { editorApi } from './editor-api.js';
import { pickAndUpload } from './image-upload.js';

const turndown = new TurndownService({ headingStyle: 'atx', codeBlockStyle: 'fenced', bulletListMarker: '-' });
// Tables stay tables: turndown has no table rule, so they are written as HTML inside the
// Markdown, which the backend renders as it was.
turndown.keep(['table']);

const ASSET_PREFIX = /^.*?\/api\/solutions\/[^/]+\/assets\//;

/** @returns {string} an asset URL of the page as the path inside the solution */
export const solutionRelative = (url) => String(url ?? '').replace(ASSET_PREFIX, '');

/**
 * @returns {string} the block's Markdown. Level-one headings in the block become level two;
 *   links to the solution's assets are written as paths inside the solution, as the file
 *   had them (the page shows them resolved against the backend's address).
 */
export function blockToMarkdown(container) {
  for (const h1 of [...container.querySelectorAll('h1')]) {
    const h2 = document.createElement('h2');
    h2.innerHTML = h1.innerHTML;
    h1.replaceWith(h2);
  }
  const copy = container.cloneNode(true);
  for (const image of copy.querySelectorAll('img[src]'))
    image.setAttribute('src', solutionRelative(image.getAttribute('src')));
  for (const link of copy.querySelectorAll('a[href]'))
    link.setAttribute('href', solutionRelative(link.getAttribute('href')));
  return turndown.turndown(copy.innerHTML);
}

/** @returns {string} Markdown rendered and sanitised */
export const renderMarkdown = (markdown) => sanitizeContentHtml(marked.parse(markdown ?? ''));

function tableToMarkdown(table) {
  const rows = [...table.querySelectorAll('tr')].map((row) =>
    [...row.children].map((cell) => cell.textContent.trim().replace(/\|/g, '\\|')),
  );
  if (rows.length === 0) return '';
  const line = (cells) => `| ${cells.join(' | ')} |`;
  return [line(rows[0]), line(rows[0].map(() => '---')), ...rows.slice(1).map(line)].join('\n');
}

/** Inserts sanitised HTML at the selection when the browser's editing command cannot. */
function insertAtSelection(container, html) {
  const template = document.createElement('template');
  template.innerHTML = html;
  const selection = globalThis.getSelection?.();
  const range = selection?.rangeCount ? selection.getRangeAt(0) : null;
  if (range && container.contains(range.commonAncestorContainer)) {
    range.deleteContents();
    range.insertNode(template.content);
  } else {
    container.append(template.content);
  }
}

/**
 * @param {{container: HTMLElement, solutionId: string, relFile: string, section?: object|(() => object)}} options
 * @returns {() => void} the unmount function
 */
export function mountMarkdownEditor({ container, solutionId, relFile, section } = {}) {
  if (!container || !solutionId || !relFile) {
    console.error('mountMarkdownEditor: missing required options');
    return () => {};
  }
  const sectionNow = () => (typeof section === 'function' ? section() : section);
  const save = debouncedSaver((content) => {
    const body = { file: relFile, content };
    const part = sectionNow();
    if (part) body.section = part;
    return editorApi.saveMarkdown(solutionId, body);
  });
  container.contentEditable = 'true';
  container.spellcheck = false;
  container.classList.add('editor-wysiwyg');

  const fireInput = () => container.dispatchEvent(new Event('input', { bubbles: true }));
  const onInput = () => save(blockToMarkdown(container));

  const onPaste = (event) => {
    const html = event.clipboardData?.getData('text/html');
    if (!html) return;
    event.preventDefault();
    const clean = sanitizeContentHtml(html);
    if (!document.execCommand?.('insertHTML', false, clean)) insertAtSelection(container, clean);
    fireInput();
  };

  const onDoubleClick = (event) => {
    const table = event.target instanceof Element ? event.target.closest('table') : null;
    if (!table || !container.contains(table)) return;
    const markdown = tableToMarkdown(table);
    const source = document.createElement('textarea');
    source.className = 'editor-table-source';
    source.value = markdown;
    source.rows = Math.max(4, markdown.split('\n').length + 1);
    table.replaceWith(source);
    source.focus();
    source.addEventListener(
      'blur',
      () => {
        const holder = document.createElement('div');
        holder.innerHTML = renderMarkdown(source.value);
        const first = holder.firstElementChild;
        if (first) source.replaceWith(first);
        else source.remove();
        fireInput();
      },
      { once: true },
    );
  };

  const onClick = async (event) => {
    const image = event.target instanceof HTMLImageElement ? event.target : null;
    if (!image || !container.contains(image) || image.closest('.editor-table-source')) return;
    event.preventDefault();
    if (await confirmDialog('替换这张图片？ 取消则删除。')) {
      const path = await pickAndUpload(solutionId, 'intro/gallery');
      if (path) image.src = resolveAssetUrl(solutionId, path);
    } else {
      image.remove();
    }
    fireInput();
  };

  container.addEventListener('input', onInput);
  container.addEventListener('paste', onPaste);
  container.addEventListener('dblclick', onDoubleClick);
  container.addEventListener('click', onClick);
  return () => {
    save.flush();
    container.contentEditable = 'false';
    container.removeAttribute('contenteditable');
    container.classList.remove('editor-wysiwyg');
    container.removeEventListener('input', onInput);
    container.removeEventListener('paste', onPaste);
    container.removeEventListener('dblclick', onDoubleClick);
    container.removeEventListener('click', onClick);
  };
}
