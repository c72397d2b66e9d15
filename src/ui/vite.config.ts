import { defineConfig, type Plugin } from 'vitest/config';
import { tokensCss } from './tokens';

// `virtual:tokens.css`: the colour tokens shared with the core, written out as custom properties.
function colourTokens(): Plugin {
  const id = 'virtual:tokens.css';
  const resolved = '\0' + id;
  return {
    name: 'lumetra-colour-tokens',
    resolveId: (source) => (source === id ? resolved : null),
    load: (loaded) => (loaded === resolved ? tokensCss() : null),
  };
}

// The pages run in QtWebEngine 6.4 (Chromium 102) from Qt resources, so names are fixed and paths relative.
export default defineConfig({
  base: './',
  plugins: [colourTokens()],
  esbuild: { jsx: 'automatic', jsxImportSource: 'preact' },
  build: {
    target: 'chrome102',
    outDir: process.env.LUMETRA_UI_OUT ?? 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    rollupOptions: {
      output: {
        entryFileNames: 'assets/[name].js',
        chunkFileNames: 'assets/[name].js',
        assetFileNames: 'assets/[name][extname]',
      },
    },
  },
  test: { include: ['src/**/*.test.ts', 'src/**/*.test.tsx'], environment: 'node' },
});
