/** Selector escaping for step ids (browsers have CSS.escape; test DOMs may not). */
export const cssEscape = (value) =>
  globalThis.CSS?.escape ? globalThis.CSS.escape(value) : String(value).replace(/[^\w-]/g, (char) => `\\${char}`);
