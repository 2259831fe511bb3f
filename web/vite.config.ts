/// <reference types="vitest/config" />
import { defineConfig } from 'vite';
import { fileURLToPath } from 'node:url';

const platformDir = fileURLToPath(new URL('../platform/web', import.meta.url));
const serviceOrigin = process.env.QUILLET_SERVICE_ORIGIN ?? 'http://127.0.0.1:8787';

export default defineConfig({
  base: './',
  resolve: { alias: { '@platform': platformDir } },
  define: { __SERVICE_ORIGIN__: JSON.stringify(serviceOrigin) },
  esbuild: { jsx: 'automatic' },
  server: { port: 5173, fs: { allow: ['..'] } },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    rollupOptions: {
      output: {
        manualChunks(id) {
          if (!id.includes('node_modules')) return undefined;
          if (/node_modules\/(react|react-dom|react-router|react-router-dom|scheduler|@remix-run)\//.test(id)) return 'vendor-react';
          if (/node_modules\/zustand\//.test(id)) return 'vendor-state';
          if (/node_modules\/date-fns\//.test(id)) return 'vendor-date';
          return undefined;
        },
      },
    },
  },
  test: {
    environment: 'jsdom',
    include: ['**/*.test.{ts,tsx}', '../platform/web/**/*.test.ts'],
    exclude: ['node_modules/**', 'dist/**', 'e2e/**'],
    env: { TZ: 'Asia/Shanghai' },
    setupFiles: ['foundation/testing/setup.ts'],
    testTimeout: 60000,
    hookTimeout: 60000,
  },
});
