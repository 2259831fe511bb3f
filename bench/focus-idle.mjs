// Idle cost of the focus tools: CPU seconds of every process of the program
// over 60 s with a signed-in user, the pomodoro page ticking, the
// notification poll running and 10 sticky notes open. Run through bench/run.sh.
// NO_POMODORO=1 measures the same without the timer (the board shown),
// PAUSED=1 with the pomodoro page paused; IDLE_SECONDS changes the window.
import { launchApp, startService } from '../tests/e2e/lib/app.mjs';
import { signInByEmailCode } from '../tests/e2e/lib/account.mjs';
import { waitFor } from '../tests/e2e/lib/webdriver.mjs';
import { cpuCounters, cpuUsed, processTree } from './lib.mjs';

const SECONDS = Number(process.env.IDLE_SECONDS ?? 60);

const service = await startService();
const app = await launchApp();
const s = app.session;
await signInByEmailCode(s, 'bench-idle@quillet.test');
if (!process.env.NO_POMODORO) {
  await s.invoke('plugin:event|emit', { event: 'pomodoro:start', payload: null });
  await waitFor(async () => (await s.url()).endsWith('#/pomodoro'), { message: '/pomodoro' });
}
const mainHandle = await s.windowHandle();
for (let i = 0; i < 10; i++) {
  await s.switchTo(mainHandle);
  await s.invoke('create_sticky_window', { taskId: `idle-${i}` });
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

const total = used.seconds;
const lines = [...used.byName].filter(([, u]) => u.seconds > 0).map(([name, u]) => `  ${name}: ${u.seconds.toFixed(2)} s`);
console.log(`idle ${SECONDS} s, pomodoro running (page shows ${clock}), notification poll on, 10 notes open`);
console.log(`CPU of all the program's processes: ${total.toFixed(2)} s = ${((total / SECONDS) * 100).toFixed(2)} % of one core`);
for (const line of lines) console.log(line);
await app.stop();
await service.stop();
