/**
 * Vite plugin that ships the Inter font files from @fontsource/inter as /fonts/*.woff2.
 * It copies them into a generated public directory, so the dev server serves them, the
 * build copies them into dist/fonts and the style sheet's /fonts/ URLs resolve.
 */
import { copyFileSync, mkdirSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const require = createRequire(import.meta.url);
const FONT_DIR = join(dirname(require.resolve('@fontsource/inter/package.json')), 'files');
const PUBLIC_DIR = join(dirname(fileURLToPath(import.meta.url)), '..', 'node_modules', '.cache', 'ui-public');

/** Output name → @fontsource file. The regular weight keeps the fixed names the UI links to. */
export const INTER_FILES = {
  'inter-latin.woff2': 'inter-latin-400-normal.woff2',
  'inter-latin-ext.woff2': 'inter-latin-ext-400-normal.woff2',
  'inter-latin-500.woff2': 'inter-latin-500-normal.woff2',
  'inter-latin-ext-500.woff2': 'inter-latin-ext-500-normal.woff2',
  'inter-latin-600.woff2': 'inter-latin-600-normal.woff2',
  'inter-latin-ext-600.woff2': 'inter-latin-ext-600-normal.woff2',
  'inter-latin-700.woff2': 'inter-latin-700-normal.woff2',
  'inter-latin-ext-700.woff2': 'inter-latin-ext-700-normal.woff2',
};

export function interFonts() {
  return {
    name: 'inter-fonts',
    config() {
      const fontsOut = join(PUBLIC_DIR, 'fonts');
      mkdirSync(fontsOut, { recursive: true });
      for (const [name, source] of Object.entries(INTER_FILES))
        copyFileSync(join(FONT_DIR, source), join(fontsOut, name));
      return { publicDir: PUBLIC_DIR };
    },
  };
}
