/**
 * Calls that need the raw response (multipart uploads, zip export), made without
 * apiRequest and therefore without its time-out.
 */
import { getApiBase } from '../backend.js';
import { isCancelled, saveInBrowser, saveThroughHost } from '../file-save.js';
import { isHostMode } from '../host.js';
import { errorFromResponse } from './request.js';

function formOf(fields) {
  const form = new FormData();
  for (const [name, value] of Object.entries(fields)) {
    if (value !== undefined && value !== null) form.append(name, value);
  }
  return form;
}

const postForm = (path, fields) => fetch(getApiBase() + path, { method: 'POST', body: formOf(fields) });

/** Uploads a multipart form; a non-2xx answer raises ApiError with the body's detail. */
export async function uploadForm(path, fields, failureMessage) {
  const response = await postForm(path, fields);
  if (!response.ok) throw await errorFromResponse(response, failureMessage);
  return response.json();
}

/** Downloads a solution as {id}.zip through the host's save dialog or the browser. */
export async function exportZip(id) {
  const response = await fetch(`${getApiBase()}/solutions/${id}/export`);
  if (!response.ok) throw new Error(`Export failed: ${response.statusText}`);
  const blob = await response.blob();
  const filename = `${id}.zip`;
  if (!isHostMode) {
    saveInBrowser(filename, blob);
    return;
  }
  try {
    await saveThroughHost(filename, blob);
  } catch (reason) {
    if (!isCancelled(reason)) throw new Error(`Save dialog error: ${reason?.message ?? reason}`);
  }
}

/** Parses an uploaded solution package without applying it. */
export async function importParse(file) {
  const response = await postForm('/solutions/import/parse', { file });
  if (!response.ok) {
    let detail;
    try {
      detail = (await response.json())?.detail;
    } catch {
      detail = response.statusText;
    }
    throw new Error(detail || 'Import parse failed');
  }
  return response.json();
}
