/**
 * How commands name elements: a reference that starts with "#" or "." is a CSS selector
 * (the first match in the document); anything else is an element id.
 */
const isSelector = (ref) => ref.startsWith('#') || ref.startsWith('.');

/**
 * @param {string} ref
 * @param {Document} [doc]
 * @returns {Element|null}
 */
export function findElement(ref, doc = document) {
  if (isSelector(ref)) {
    try {
      return doc.querySelector(ref);
    } catch {
      return null; // not a valid selector: nothing matches
    }
  }
  return doc.getElementById(ref);
}

/**
 * A field of a form: a selector key is looked up in the whole document; any other key is
 * the id, else the name, of an element inside the form.
 * @param {Element} form
 * @param {string} key
 * @param {Document} [doc]
 */
export function findField(form, key, doc = document) {
  if (isSelector(key)) return findElement(key, doc);
  const inside = [...form.querySelectorAll('[id], [name]')];
  return inside.find((el) => el.id === key) ?? inside.find((el) => el.getAttribute('name') === key) ?? null;
}

/** The first element whose id starts with one of `prefixes` (fixed texts), tried in order. */
export function findByIdPrefix(prefixes, doc = document) {
  for (const prefix of prefixes) {
    const el = doc.querySelector(`[id^="${prefix}"]`);
    if (el) return el;
  }
  return null;
}
