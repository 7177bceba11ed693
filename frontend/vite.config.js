import { defineConfig } from 'vite';
import { interFonts } from './vite-plugins/inter-fonts.js';

// The same build is served at app://localhost/ by the desktop host and at
// http://127.0.0.1:{port}/ by the backend; both serve it from the root.
export default defineConfig({
  base: '/',
  plugins: [interFonts()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // One style sheet for the whole application.
    cssCodeSplit: false,
    // The host's web view is WebKitGTK 2.40 or newer.
    target: ['es2022', 'chrome110', 'safari16'],
  },
  server: {
    proxy: {
      '/api': { target: 'http://127.0.0.1:3260', ws: true },
      '/ws': { target: 'ws://127.0.0.1:3260', ws: true },
    },
  },
});
