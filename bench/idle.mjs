// Idle benchmark: CPU seconds and wakeups (context switches) of all the
// program's processes over a quiet minute, with the main window alone and
// then with 10 sticky notes of real tasks open. A guest with 30 tasks sees
// the banner's "⚠️ 登录同步". Nothing talks to the pages while measuring.
// Compositing as users get it.
// Run through bench/run.sh idle.mjs (IDLE_SECONDS=60 by default).
import { launchApp, startService, SERVICE_ORIGIN } from '../tests/e2e/lib/app.mjs';
import { announceStoreChange, pageToken } from '../tests/e2e/lib/board.mjs';
import { waitFor } from '../tests/e2e/lib/webdriver.mjs';
import { cpuCounters, cpuUsed, processTree, seedTasks } from './lib.mjs';
import { compositing } from './screen.mjs';

const seconds = Number(process.env.IDLE_SECONDS ?? 60);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function measure(pid) {
  const before = cpuCounters(processTree(pid));
  const t0 = process.hrtime.bigint();
  await sleep(seconds * 1000);
  const wall = Number(process.hrtime.bigint() - t0) / 1e9;
  const used = cpuUsed(before, cpuCounters(processTree(pid)));
  const busiest = [...used.byProcessThread].sort((a, b) => b[1].wakeups - a[1].wakeups).slice(0, 4)
    .map(([name, u]) => `${name} ${u.seconds.toFixed(2)} s ${(u.wakeups / wall).toFixed(0)}/s`).join(', ');
  return `${used.seconds.toFixed(2)} CPU s over ${wall.toFixed(0)} s (${((used.seconds / wall) * 100).toFixed(2)}% of a core), ` +
    `${(used.wakeups / wall).toFixed(0)} wakeups/s\n    busiest threads: ${busiest}`;
}

const service = await startService();
const app = await launchApp();
const s = app.session;
try {
  await waitFor(async () => (await s.title()) === '岚笺 Quillet', { message: 'main page' });
  const token = await pageToken(s);
  const due = new Date();
  due.setHours(23, 0, 0, 0);
  const ids = await seedTasks(SERVICE_ORIGIN, token, 30, (i) => ({ title: `任务 ${i + 1}`, dueDate: due.toISOString() }));
  await announceStoreChange(s);
  await waitFor(() => s.execute('return document.querySelector("[data-testid=column-header-today] [data-testid=column-count]")?.textContent === "30";'), { timeout: 20000, message: '30 tasks in 今天' });
  const main = await s.windowHandle();
  // Start-up work settles first: the guest banner's bounces (3 s from the
  // last change in the number of tasks) and the background work begun then.
  await sleep(10000);
  console.log(`compositing ${compositing}`);
  console.log(`main window alone:   ${await measure(app.pid())}`);

  for (const id of ids.slice(0, 10)) await s.run('await window.electronAPI.createStickyWindow(args[0]);', id);
  await waitFor(async () => (await s.windowLabels()).filter((l) => l.startsWith('sticky-')).length >= 10, { timeout: 30000, message: '10 notes' });
  await s.switchTo(main);
  await sleep(5000);
  console.log(`main window + 10 notes: ${await measure(app.pid())}`);
} finally {
  await app.stop();
  await service.stop();
}
