// Offline queue benchmark: 500 queued entries (250 tasks created offline,
// each then completed, so every completion names a local id the replay
// rewrites) replayed against the stand-in service by the page's own replay,
// with the queue saved to storage after each entry, then the reload.
//   node bench/replay.mjs        (no display needed; starts its own service)
import { startService, SERVICE_ORIGIN } from '../tests/e2e/lib/app.mjs';
import { importPageModule } from './fixtures.mjs';

// The page's stores save to local storage; an in-memory one stands in.
const storage = new Map();
globalThis.localStorage = {
  getItem: (k) => (storage.has(k) ? storage.get(k) : null),
  setItem: (k, v) => void storage.set(k, String(v)),
  removeItem: (k) => void storage.delete(k),
  clear: () => storage.clear(),
  key: (i) => [...storage.keys()][i] ?? null,
  get length() {
    return storage.size;
  },
};

const page = await importPageModule(
  ['./foundation/api/client.ts', './windows/desktop/desktopStore.ts', './tasks/store/taskStore.ts', './tasks/offline/offlineQueue.ts'],
  { __SERVICE_ORIGIN__: JSON.stringify(SERVICE_ORIGIN) },
);

const ENTRIES = Number(process.env.ENTRIES ?? 500);
const service = await startService();
try {
  const res = await fetch(`${SERVICE_ORIGIN}/api/v1/auth/guest`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ deviceId: `bench-${Date.now()}` }),
  });
  const { data } = await res.json();
  await page.api.setTokens(data.accessToken, data.refreshToken);

  const queue = page.useDesktopStore.getState();
  for (let i = 0; i < ENTRIES / 2; i++) {
    const localId = `local-${i}`;
    queue.addPendingOperation({ method: 'POST', path: '/tasks', body: { title: `离线任务 ${i}`, importance: 'medium' }, localId });
    queue.addPendingOperation({ method: 'PATCH', path: `/tasks/${localId}`, body: { taskState: 'done' } });
  }
  const queued = page.useDesktopStore.getState().pendingOperations.length;

  const t0 = performance.now();
  const result = await page.processQueue();
  const seconds = (performance.now() - t0) / 1000;

  const tasks = page.useTaskStore.getState().tasks;
  const done = tasks.filter((t) => t.taskState === 'done' && t.title.startsWith('离线任务')).length;
  console.log(`replay of ${queued} queued entries against the stand-in service (${SERVICE_ORIGIN})`);
  console.log(`  sent: ${result.success} accepted, ${result.failed} refused; left in the queue: ${page.useDesktopStore.getState().pendingOperations.length}`);
  console.log(`  tasks at the service after the reload: ${tasks.length}, created and completed offline: ${done}`);
  console.log(`replay pass, reload included: ${(seconds * 1000).toFixed(0)} ms, ${(result.success / seconds).toFixed(0)} entries per second`);
} finally {
  await service.stop();
}
