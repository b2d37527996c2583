/// <reference types="vitest/config" />
import react from '@vitejs/plugin-react';
import { defineConfig } from 'vite';

// The tests read local dates and times in a fixed zone west of UTC, where a time just after
// midnight UTC is still the previous day.
process.env.TZ = 'America/New_York';

// The native side embeds these exact file names, so the bundle names are fixed: one script,
// one style sheet, and the two drawings from public/.
export default defineConfig({
  base: '/',
  plugins: [react()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    rollupOptions: {
      output: {
        entryFileNames: 'assets/index-B2KEfgTR.js',
        chunkFileNames: 'assets/index-B2KEfgTR.js',
        assetFileNames: (asset) =>
          asset.names.some((name) => name.endsWith('.css'))
            ? 'assets/index-Cm1a3hs8.css'
            : 'assets/[name][extname]',
      },
    },
  },
  test: {
    environment: 'jsdom',
    globals: true,
    setupFiles: ['src/test/setup.ts'],
    include: ['src/**/*.test.{ts,tsx}'],
  },
});
