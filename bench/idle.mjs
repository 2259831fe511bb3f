// Idle benchmark: CPU seconds and wakeups (context switches) of all the
// program's processes over a quiet minute, with the main window alone and
// then with 10 sticky notes of real tasks open. A guest with 30 tasks sees
// the banner's "⚠️ 登录同步". Nothing talks to the pages while measuring.
// Run through bench/run.sh idle.mjs (IDLE_SECONDS=60 by default).
import { launchApp, startService, SERVICE_ORIGIN } from '../tests/e2e/lib/app.mjs';
import { announceStoreChange, pageToken } from '../tests/e2e/lib/board.mjs';
import { waitFor } from '../tests/e2e/lib/webdriver.mjs';
import { cpuCounters, processTree, seedTasks } from './lib.mjs';

const seconds = Number(process.env.IDLE_SECONDS ?? 60);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function measure(pid) {
  const pids = processTree(pid);
  const before = cpuCounters(pids);
  const t0 = process.hrtime.bigint();
  await sleep(seconds * 1000);
  const wall = Number(process.hrtime.bigint() - t0) / 1e9;
  const after = cpuCounters(processTree(pid));
  const cpu = after.seconds - before.seconds;
  const wakeups = (after.wakeups - before.wakeups) / wall;
  return `${cpu.toFixed(2)} CPU s over ${wall.toFixed(0)} s (${((cpu / wall) * 100).toFixed(2)}% of a core), ${wakeups.toFixed(0)} wakeups/s`;
}

const service = await startService();
const app = await launchApp();
const s = app.session;
try {
  await waitFor(async () => (await s.title()) === '岚笺 Quillet', { message: 'main page' });
  const token = await pageToken(s);
  const ids = await seedTasks(SERVICE_ORIGIN, token, 30);
  await announceStoreChange(s);
  await waitFor(() => s.execute('return document.querySelectorAll("[data-testid=task-card]").length >= 30;'), { timeout: 20000, message: '30 cards' });
  const main = await s.windowHandle();
  await sleep(3000);
  console.log(`main window alone:   ${await measure(app.pid())}`);

  for (const id of ids.slice(0, 10)) await s.run('await window.electronAPI.createStickyWindow(args[0]);', id);
  await waitFor(async () => (await s.windowHandles()).length >= 11, { timeout: 30000, message: '10 notes' });
  await s.switchTo(main);
  await sleep(5000);
  console.log(`main window + 10 notes: ${await measure(app.pid())}`);
} finally {
  await app.stop();
  await service.stop();
}
