// Idle cost of the focus tools: CPU seconds and wakeups of every process of
// the program over 60 s with a signed-in user, the pomodoro page ticking, the
// notification poll running and 10 sticky notes of the user's own tasks open,
// compositing as users get it; by process and thread. Then, as the floor, the
// bare program with as many windows, the first changing a line of text each
// second, over the same time. Run through bench/run.sh.
// NO_POMODORO=1 measures the same without the timer (the board shown),
// PAUSED=1 with the pomodoro page paused; IDLE_SECONDS changes the window.
import { launchApp, startService, SERVICE_ORIGIN } from '../tests/e2e/lib/app.mjs';
import { signInByEmailCode } from '../tests/e2e/lib/account.mjs';
import { announceStoreChange, localDay, pageToken } from '../tests/e2e/lib/board.mjs';
import { waitFor } from '../tests/e2e/lib/webdriver.mjs';
import { serviceTaskBodies } from './fixtures.mjs';
import { cpuCounters, cpuUsed, processTree, seedTasks } from './lib.mjs';
import { compositing, painting, launchFloor } from './screen.mjs';

const SECONDS = Number(process.env.IDLE_SECONDS ?? 60);

const service = await startService();
const app = await launchApp();
const s = app.session;
await signInByEmailCode(s, 'bench-idle@quillet.test');
const bodies = serviceTaskBodies(localDay(0), 50);
const ids = await seedTasks(SERVICE_ORIGIN, await pageToken(s), bodies.length, (i) => bodies[i]);
const noteIds = ids.filter((_, i) => !bodies[i].recurrenceRule && bodies[i].taskState !== 'done').slice(0, 10);
await announceStoreChange(s);
await waitFor(() => s.execute(`return Math.max(0, ...Object.keys(localStorage).filter((k) => k.startsWith('quillet-task-store')).map((k) => JSON.parse(localStorage.getItem(k)).state?.tasks?.length ?? 0)) >= ${ids.length};`),
  { timeout: 30000, message: 'the tasks saved' });
if (!process.env.NO_POMODORO) {
  await s.invoke('plugin:event|emit', { event: 'pomodoro:start', payload: null });
  await waitFor(async () => (await s.url()).endsWith('#/pomodoro'), { message: '/pomodoro' });
}
const mainHandle = await s.windowHandle();
for (const id of noteIds) {
  await s.switchTo(mainHandle);
  await s.run('await window.electronAPI.createStickyWindow(args[0]);', id);
}
await waitFor(async () => (await s.windowLabels()).filter((l) => l.startsWith('sticky-')).length === 10, { timeout: 30000, message: '10 notes' });
await s.switchTo(mainHandle);
if (!process.env.NO_POMODORO) {
  await waitFor(() => s.execute("return document.querySelector('[data-testid=pomodoro-time]')?.textContent ?? null;"), { message: 'ticking page' });
}
if (process.env.PAUSED) await s.execute("Array.from(document.querySelectorAll('button')).find((b) => b.textContent.trim() === '暂停').click();");
// Let start-up work settle before measuring.
await new Promise((r) => setTimeout(r, 10000));

const before = cpuCounters(processTree(app.pid()));
await new Promise((r) => setTimeout(r, SECONDS * 1000));
const used = cpuUsed(before, cpuCounters(processTree(app.pid())));
const clock = await s.execute("return document.querySelector('[data-testid=pomodoro-time]')?.textContent ?? 'no pomodoro';");

const percent = (u) => ((u.seconds / SECONDS) * 100).toFixed(2);
console.log(`compositing ${compositing}, painting on ${painting} (the floor alike)`);
const lines = [...used.byProcessThread].filter(([, u]) => u.seconds > 0 || u.wakeups / SECONDS >= 5)
  .sort((a, b) => b[1].seconds - a[1].seconds)
  .map(([name, u]) => `  ${name}: ${u.seconds.toFixed(2)} s, ${(u.wakeups / SECONDS).toFixed(0)} wakeups/s`);
console.log(`idle ${SECONDS} s, pomodoro running (page shows ${clock}), notification poll on, 10 notes open`);
console.log(`CPU of all the program's processes: ${used.seconds.toFixed(2)} s = ${percent(used)} % of one core, ${(used.wakeups / SECONDS).toFixed(0)} wakeups/s`);
for (const line of lines) console.log(line);
await app.stop();
await service.stop();

// The floor: the bare program's 11 windows, the first changing its text each second.
const floor = await launchFloor({ windows: 11 });
for (let n = 1; n <= 11; n++) await floor.drawn(n);
await floor.session.execute(`const text = document.getElementById('text');
  let n = 0;
  setInterval(() => { text.textContent = String(++n); }, 1000);`);
await new Promise((r) => setTimeout(r, 5000));
const floorBefore = cpuCounters(processTree(floor.pid()));
await new Promise((r) => setTimeout(r, SECONDS * 1000));
const floorUsed = cpuUsed(floorBefore, cpuCounters(processTree(floor.pid())));
await floor.stop();
console.log(`floor, the bare program's 11 windows, one changing a line of text each second: ${percent(floorUsed)} % of one core, ` +
  `${(floorUsed.wakeups / SECONDS).toFixed(0)} wakeups/s; the program: ${(used.seconds / floorUsed.seconds).toFixed(2)} x the floor`);
