/// <reference types="vitest/config" />
import { defineConfig, type Plugin } from 'vite';
import { fileURLToPath } from 'node:url';

const platformDir = fileURLToPath(new URL('../platform/web', import.meta.url));
const noteStart = fileURLToPath(new URL('./app/noteStart.tsx', import.meta.url));

type ModuleInfo = { importedIds: readonly string[] } | null;

/** The modules `entry` imports statically, itself included. */
function staticClosure(entry: string, info: (id: string) => ModuleInfo): Set<string> {
  const seen = new Set<string>();
  const stack = [entry];
  while (stack.length) {
    const id = stack.pop()!;
    if (seen.has(id)) continue;
    seen.add(id);
    stack.push(...(info(id)?.importedIds ?? []));
  }
  return seen;
}

let startClosures: { note: Set<string> } | null = null;
// The note's own code, apart from what every window starts with.
const noteOwn = /\/web\/(app\/(noteStart|NoteApp|preparedNote)\.tsx?|windows\/sticky\/[^/]+)$/;
const serviceOrigin = process.env.QUILLET_SERVICE_ORIGIN ?? 'http://127.0.0.1:8787';

/** The page names the note's start-up for the browser to fetch with the entry: a note needs it at once, the main window's fetch of it costs little. */
const preloadNoteStart: Plugin = {
  name: 'preload-note-start',
  transformIndexHtml: {
    order: 'post',
    handler(_html, ctx) {
      const chunk = Object.values(ctx.bundle ?? {}).find((c) => c.type === 'chunk' && c.facadeModuleId === noteStart);
      return chunk ? [{ tag: 'link', attrs: { rel: 'modulepreload', crossorigin: true, href: `./${chunk.fileName}` }, injectTo: 'head' }] : [];
    },
  },
};

export default defineConfig({
  base: './',
  plugins: [preloadNoteStart],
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
        // A note's window loads few files: the libraries it draws with, the
        // start-up every window shares, and the note's own code. The main
        // window adds the router and the application.
        manualChunks(id, { getModuleInfo }) {
          if (id.includes('node_modules')) {
            if (/node_modules\/(react|react-dom|scheduler|zustand)\//.test(id)) return 'vendor';
            if (/node_modules\/(react-router|react-router-dom|@remix-run)\//.test(id)) return 'vendor-router';
            if (/node_modules\/date-fns\//.test(id)) return 'vendor-date';
            return undefined;
          }
          if (id.startsWith('\0')) return id.includes('commonjs') ? 'vendor' : undefined;
          startClosures ??= { note: staticClosure(noteStart, getModuleInfo) };
          if (!startClosures.note.has(id)) return undefined;
          return noteOwn.test(id) ? 'note' : 'window';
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
