// Idle cost of the focus tools: CPU seconds of every process of the program
// over 60 s with a signed-in user, the pomodoro page ticking, the
// notification poll running and 10 sticky notes open. Run through bench/run.sh.
// NO_POMODORO=1 measures the same without the timer (the board shown),
// PAUSED=1 with the pomodoro page paused; IDLE_SECONDS changes the window.
import fs from 'node:fs';
import { execFileSync } from 'node:child_process';
import { launchApp, startService } from '../tests/e2e/lib/app.mjs';
import { signInByEmailCode } from '../tests/e2e/lib/account.mjs';
import { waitFor } from '../tests/e2e/lib/webdriver.mjs';

const SECONDS = Number(process.env.IDLE_SECONDS ?? 60);
const TICKS = 100; // clock ticks per second (USER_HZ)

/** The program's process and all its descendants. */
function tree(pid) {
  const out = execFileSync('ps', ['-e', '-o', 'pid=,ppid='], { encoding: 'utf8' });
  const children = new Map();
  for (const line of out.trim().split('\n')) {
    const [p, pp] = line.trim().split(/\s+/).map(Number);
    if (!children.has(pp)) children.set(pp, []);
    children.get(pp).push(p);
  }
  const all = [];
  const stack = [pid];
  while (stack.length) {
    const p = stack.pop();
    all.push(p);
    stack.push(...(children.get(p) ?? []));
  }
  return all;
}

/** utime + stime in seconds, per process name. */
function cpu(pids) {
  const byName = new Map();
  for (const pid of pids) {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      const name = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      const seconds = (Number(fields[11]) + Number(fields[12])) / TICKS;
      byName.set(`${name} ${pid}`, seconds);
    } catch { /* gone */ }
  }
  return byName;
}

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
await waitFor(async () => (await s.windowHandles()).length === 11, { timeout: 30000, message: '10 notes' });
await s.switchTo(mainHandle);
if (!process.env.NO_POMODORO) {
  await waitFor(() => s.execute("return document.querySelector('[data-testid=pomodoro-time]')?.textContent ?? null;"), { message: 'ticking page' });
}
if (process.env.PAUSED) await s.execute("Array.from(document.querySelectorAll('button')).find((b) => b.textContent.trim() === '暂停').click();");
// Let start-up work settle before measuring.
await new Promise((r) => setTimeout(r, 10000));

const pids = tree(app.pid());
const before = cpu(pids);
await new Promise((r) => setTimeout(r, SECONDS * 1000));
const after = cpu(pids);
const clock = await s.execute("return document.querySelector('[data-testid=pomodoro-time]')?.textContent ?? 'no pomodoro';");

let total = 0;
const lines = [];
for (const [name, end] of after) {
  const used = end - (before.get(name) ?? 0);
  total += used;
  if (used > 0) lines.push(`  ${name}: ${used.toFixed(2)} s`);
}
console.log(`idle ${SECONDS} s, pomodoro running (page shows ${clock}), notification poll on, 10 notes open`);
console.log(`CPU of all the program's processes: ${total.toFixed(2)} s = ${((total / SECONDS) * 100).toFixed(2)} % of one core`);
for (const line of lines) console.log(line);
await app.stop();
await service.stop();
