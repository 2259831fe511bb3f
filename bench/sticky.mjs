// Sticky-note benchmark with an account of 500 tasks: the time from
// create_sticky_window to the note's task title rendered, over 30 notes of
// real tasks, the memory each note adds, and, in the same run, a bare
// WebKitGTK window (MiniBrowser) opening as many windows showing a line of
// text. Notes are pinned one every PACE_MS (1000: a user pinning one task
// after another; 0: back to back, as when pinned notes are reopened), so the
// prepared note window is ready again or not. The base memory holds the
// prepared window. Run through bench/run.sh sticky.mjs (NOTES=30, TASKS=500,
// PACE_MS=1000).
import path from 'node:path';
import { launchApp, startService, tempHome, SERVICE_ORIGIN } from '../tests/e2e/lib/app.mjs';
import { announceStoreChange, pageToken } from '../tests/e2e/lib/board.mjs';
import { newSession, startDriver, waitFor } from '../tests/e2e/lib/webdriver.mjs';
import { seedTasks, summary, treePss } from './lib.mjs';

const notes = Number(process.env.NOTES ?? 30);
const taskCount = Number(process.env.TASKS ?? 500);
const paceMs = Number(process.env.PACE_MS ?? 1000);
const miniBrowser = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function p90(xs) {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.ceil(s.length * 0.9) - 1)];
}
const line = (xs) => `${summary(xs)}, p90 ${p90(xs).toFixed(1)} ms`;

async function quilletRun() {
  const service = await startService();
  const app = await launchApp();
  const s = app.session;
  try {
    await waitFor(async () => (await s.title()) === '岚笺 Quillet', { message: 'main page' });
    const token = await pageToken(s);
    const ids = await seedTasks(SERVICE_ORIGIN, token, taskCount, (i) => ({ title: `便签任务 ${i + 1}`, description: '一段说明'.repeat(8) }));
    await announceStoreChange(s);
    await waitFor(() => s.execute(`return (JSON.parse(localStorage.getItem('quillet-task-store') || '{}').state?.tasks?.length ?? 0) >= ${taskCount};`),
      { timeout: 30000, message: `${taskCount} tasks saved` });
    await sleep(2000);
    const bare = treePss(app.pid()).kb;
    // A first note, opened and closed, leaves the prepared window the
    // measured notes take: it is the program's, not a note's, memory.
    const warmUp = ids[taskCount - 1];
    await s.invoke('create_sticky_window', { taskId: warmUp });
    await s.switchToLabel(`sticky-${warmUp}`, 20000);
    await s.switchToLabel('main');
    await s.invoke('close_sticky_window', { taskId: warmUp });
    await sleep(3000);
    const base = treePss(app.pid()).kb;
    const main = await s.windowHandle();
    const times = [];
    let with10 = null;
    for (let i = 0; i < notes; i++) {
      const id = ids[i * Math.floor(taskCount / notes)];
      await s.switchTo(main);
      if (i > 0 && paceMs > 0) await sleep(paceMs);
      const sentAt = await s.run(
        `const t = performance.timeOrigin + performance.now();
         await window.electronAPI.createStickyWindow(args[0]);
         return t;`, id);
      // The note may be the prepared window, whose handle is not new.
      await s.switchToLabel(`sticky-${id}`, 20000);
      const shownAt = await waitFor(() => s.execute(`
        const title = document.querySelector('[data-testid=sticky-title]');
        if (!title || !title.textContent.includes(arguments[0])) return null;
        const mark = performance.getEntriesByName('sticky:title-drawn')[0];
        if (!mark) return null;
        const taken = performance.getEntriesByName('sticky:taken')[0];
        const nav = performance.getEntriesByType('navigation')[0];
        return { at: mark ? performance.timeOrigin + mark.startTime : performance.timeOrigin + performance.now(),
                 origin: performance.timeOrigin, taken: taken ? performance.timeOrigin + taken.startTime : null, scripts: nav ? nav.domContentLoadedEventEnd : null };`, `便签任务 ${ids.indexOf(id) + 1}`),
        { timeout: 20000, interval: 10, message: 'note title' });
      times.push(shownAt.at - sentAt);
      if (process.env.DETAIL && shownAt.taken) {
        console.log(`note ${i}: prepared window, handed its task after ${Math.round(shownAt.taken - sentAt)} ms, title ${Math.round(shownAt.at - shownAt.taken)} ms later`);
      } else if (process.env.DETAIL) {
        console.log(`note ${i}: window ${Math.round(shownAt.origin - sentAt)} ms, scripts ${Math.round(shownAt.scripts)} ms, title ${Math.round(shownAt.at - shownAt.origin)} ms`);
      }
      if (i === 9) {
        await sleep(1500);
        with10 = treePss(app.pid()).kb;
      }
    }
    await sleep(1500);
    const withAll = treePss(app.pid()).kb;

    return { times, bare, base, with10, withAll, webProcesses: app.webProcesses().length };
  } finally {
    await app.stop();
    await service.stop();
  }
}

async function bareRun() {
  const home = tempHome('quillet-bench-');
  const driver = await startDriver({ ...process.env, XDG_DATA_HOME: path.join(home, 'data'), XDG_CACHE_HOME: path.join(home, 'cache') });
  const session = await newSession(driver.base, miniBrowser, ['--automation']);
  const times = [];
  try {
    await session.cmd('POST', '/url', { url: 'data:text/html,<p>Quillet</p>' });
    for (let i = 0; i < notes; i++) {
      const sentAt = Date.now();
      const { handle } = await session.cmd('POST', '/window/new', { type: 'window' });
      await session.switchTo(handle);
      await session.cmd('POST', '/url', { url: `data:text/html,<p>note ${i}</p>` });
      const shownAt = await waitFor(() => session.execute(`
        const p = performance.getEntriesByName('first-contentful-paint')[0] || performance.getEntriesByName('first-paint')[0];
        return document.body && document.body.textContent.includes('note') ? performance.timeOrigin + (p ? p.startTime : performance.now()) : null;`),
        { timeout: 20000, interval: 10, message: 'bare window' });
      times.push(shownAt - sentAt);
    }
  } finally {
    await session.close();
    driver.proc.kill();
  }
  return times;
}

const ours = await quilletRun();
let bare = null;
try {
  bare = await bareRun();
} catch (e) {
  console.log(`bare WebKitGTK windows: not measured (${e.message.split('\n')[0]})`);
}
const mb = (kb) => (kb / 1024).toFixed(1);
console.log(`account: ${taskCount} tasks; ${notes} notes of real tasks, ${paceMs ? `one every ${paceMs} ms` : 'back to back'}`);
console.log(`create_sticky_window to the task title rendered: ${line(ours.times)}`);
console.log(`  first 10: ${line(ours.times.slice(0, 10))}`);
console.log(`  last 10:  ${line(ours.times.slice(-10))}`);
if (bare) console.log(`bare WebKitGTK window, new window to text painted: ${line(bare)}`);
console.log(`memory, main window only:      ${mb(ours.bare)} MB PSS`);
console.log(`memory, with the prepared note: ${mb(ours.base)} MB PSS (${mb(ours.base - ours.bare)} MB)`);
if (ours.with10) console.log(`memory, main window + 10 notes: ${mb(ours.with10)} MB PSS (${mb((ours.with10 - ours.base) / 10)} MB per note)`);
console.log(`memory, main window + ${notes} notes: ${mb(ours.withAll)} MB PSS (${mb((ours.withAll - ours.base) / notes)} MB per note)`);
console.log(`web processes: ${ours.webProcesses}`);
