import { defineConfig } from 'vitest/config';

// Units run in Node; files that need a DOM opt into jsdom with a docblock.
export default defineConfig({
  test: {
    include: ['tests/**/*.test.js'],
    exclude: ['tests/e2e/**', 'node_modules/**'],
    environment: 'node',
    restoreMocks: true,
  },
});
