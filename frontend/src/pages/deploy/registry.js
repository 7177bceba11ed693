/** The tools a deploy step can embed, by renderer name (with aliases). */

export class StepRendererRegistry {
  constructor() {
    this.renderers = new Map();
    this.aliases = new Map();
  }

  register(name, renderer, { aliases = [] } = {}) {
    if (this.renderers.has(name)) throw new Error(`Renderer "${name}" is already registered`);
    this.renderers.set(name, renderer);
    for (const alias of aliases) this.aliases.set(alias, name);
    return this;
  }

  get(name) {
    if (!name) return undefined;
    return this.renderers.get(name) ?? this.renderers.get(this.aliases.get(name));
  }

  names() {
    return [...this.renderers.keys()];
  }

  clear() {
    this.renderers.clear();
    this.aliases.clear();
  }
}

/** The page's one registry; device tools register themselves into it. */
export const stepRenderers = new StepRendererRegistry();
