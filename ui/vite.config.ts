import { defineConfig } from 'vite';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import { viteSingleFile } from 'vite-plugin-singlefile';
import { fileURLToPath } from 'node:url';

// The page is one self-contained file: scripts/build-ui copies the built
// index.html to ui/index.html, which the server reads from disk.
export default defineConfig({
  root: fileURLToPath(new URL('./src', import.meta.url)),
  base: './',
  plugins: [svelte(), viteSingleFile()],
  build: {
    outDir: fileURLToPath(new URL('./node_modules/.quillmere-build', import.meta.url)),
    emptyOutDir: true,
    assetsInlineLimit: 100_000_000,
    target: 'es2020',
  },
  test: {
    root: fileURLToPath(new URL('.', import.meta.url)),
    include: ['tests/**/*.test.ts'],
    // Like a real browser's parsed-but-unattached documents, nothing a test
    // parses may reach the network.
    environmentOptions: {
      happyDOM: {
        settings: { disableIframePageLoading: true, disableJavaScriptFileLoading: true, disableCSSFileLoading: true },
      },
    },
  },
});
