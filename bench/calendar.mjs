// Calendar benchmark in the real program, as a person sees it: with an
// account of 500 tasks (dated, recurring, done, overdue and undated), a click
// on 日历 in the sidebar to the painted frame that shows the month with its
// tasks and lunar labels (every day cell with its label, the rows in the
// window with their tasks); the first show of a session and a later one,
// each clicked with the window still (no animation running, such as the
// guest banner's bounce when the tasks arrive), so both find the same frame
// pace. Compositing as users get it; every session starts with empty caches
// (the graphics driver's compiled shaders included).
// Run through bench/run.sh calendar.mjs (RUNS=5: one session each).
import { launchApp, startService, SERVICE_ORIGIN } from '../tests/e2e/lib/app.mjs';
import { announceStoreChange, localDay, pageToken } from '../tests/e2e/lib/board.mjs';
import { waitFor } from '../tests/e2e/lib/webdriver.mjs';
import { serviceTaskBodies } from './fixtures.mjs';
import { seedTasks, summary } from './lib.mjs';
import { compositing } from './screen.mjs';

const runs = Number(process.env.RUNS ?? 5);
const taskCount = 500;

// Clicks the sidebar entry `label`; answers the ms to the painted frame in which `ready` holds.
const showScript = `
  const [label, ready] = args;
  const link = Array.from(document.querySelectorAll('a, button')).find((e) => e.textContent.trim().endsWith(label));
  if (!link) throw new Error('no ' + label + ' in the sidebar');
  const painted = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
  const check = new Function('return (' + ready + ')()');
  const t0 = performance.now();
  link.click();
  for (;;) {
    await painted();
    if (check()) return performance.now() - t0;
    if (performance.now() - t0 > 20000) throw new Error(label + ' not shown');
  }`;
const monthShown = `() => document.querySelectorAll('[data-testid=calendar-day]').length >= 28 &&
  document.querySelectorAll('[data-testid=lunar-label]').length >= 28 &&
  document.querySelectorAll('[data-testid=calendar-task], [data-testid=calendar-bar]').length > 0`;
const boardShown = "() => !!document.querySelector('[data-testid=column-today] [data-testid=task-card]')";
const still = (s) => waitFor(() => s.execute('return document.getAnimations().length === 0;'), { timeout: 30000, message: 'the window still' });

const service = await startService();
const first = [], again = [];
try {
  for (let run = 0; run < runs; run++) {
    const app = await launchApp();
    const s = app.session;
    try {
      await waitFor(() => s.execute("return !!document.querySelector('[data-testid=column-today]');"), { timeout: 30000, message: 'the board' });
      const bodies = serviceTaskBodies(localDay(0), taskCount);
      await seedTasks(SERVICE_ORIGIN, await pageToken(s), taskCount, (i) => bodies[i]);
      await announceStoreChange(s);
      await waitFor(() => s.execute(`return Math.max(0, ...Object.keys(localStorage).filter((k) => k.startsWith('quillet-task-store')).map((k) => JSON.parse(localStorage.getItem(k)).state?.tasks?.length ?? 0)) >= ${taskCount};`),
        { timeout: 30000, message: `${taskCount} tasks saved` });
      await new Promise((r) => setTimeout(r, 2000));
      await still(s);
      first.push(await s.run(showScript, '日历', monthShown));
      await s.run(showScript, '看板', boardShown);
      await new Promise((r) => setTimeout(r, 1000));
      await still(s);
      again.push(await s.run(showScript, '日历', monthShown));
    } finally {
      await app.stop();
    }
  }
} finally {
  await service.stop();
}
console.log(`compositing ${compositing}; an account of ${taskCount} tasks, dated, recurring and undated`);
console.log(`click on 日历 to the month painted, first show of the session: ${summary(first)}`);
console.log(`click on 日历 to the month painted, a later show:              ${summary(again)}`);
