// Sticky-note benchmark, as a person sees it, with an account of 500 tasks
// (dated, recurring, done, overdue and undated): the time from the page's
// request (create_sticky_window) to the frame that shows the note's title on
// screen (an animation frame of the visible page, checked against the note's
// X11 map), for notes pinned one every PACE_MS (1000 by default) and for a
// burst of BURST notes pinned at once; the first note of the session is
// measured like every other. Beside it, in the same run, the bare program
// (bench/floor) opening windows that share its web process, asked by its
// page and observed the same way. Also the memory each note adds.
// Run through bench/run.sh sticky.mjs (NOTES=30, PACE_MS=1000, BURST=9).
import { launchApp, startService, SERVICE_ORIGIN } from '../tests/e2e/lib/app.mjs';
import { announceStoreChange, localDay, pageToken } from '../tests/e2e/lib/board.mjs';
import { waitFor } from '../tests/e2e/lib/webdriver.mjs';
import { serviceTaskBodies } from './fixtures.mjs';
import { median, seedTasks, summary, treePss } from './lib.mjs';
import { compositing, painting, launchFloor, markAt, onScreen, watchMaps } from './screen.mjs';

const notes = Number(process.env.NOTES ?? 30);
const paceMs = Number(process.env.PACE_MS ?? 1000);
const burst = Number(process.env.BURST ?? 9);
const taskCount = 500;
const NOTE_TITLE = 'Quillet Sticky';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const settle = () => sleep(2000);

/**
 * The memory of `pid`'s processes once it has settled: the least of readings
 * over 3 s. One reading moved by tens of MB with the engine's collections
 * and returns of freed memory, more than ten notes add.
 */
async function settledPss(pid) {
  let least = Infinity;
  for (let i = 0; i < 6; i++) {
    if (i > 0) await sleep(500);
    least = Math.min(least, treePss(pid).kb);
  }
  return least;
}

function p90(xs) {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.ceil(s.length * 0.9) - 1)];
}
const line = (xs) => `${summary(xs)}, p90 ${p90(xs).toFixed(1)} ms`;
const now = (s) => s.execute('return performance.timeOrigin + performance.now();');

async function quilletRun(maps) {
  const service = await startService();
  const app = await launchApp();
  const s = app.session;
  try {
    await waitFor(async () => (await s.title()) === '岚笺 Quillet', { message: 'main page' });
    const token = await pageToken(s);
    const bodies = serviceTaskBodies(localDay(0), taskCount);
    const ids = await seedTasks(SERVICE_ORIGIN, token, taskCount, (i) => bodies[i]);
    await announceStoreChange(s);
    await waitFor(() => s.execute(`return document.querySelectorAll('[data-testid=task-card]').length > 0 &&
        Math.max(0, ...Object.keys(localStorage).filter((k) => k.startsWith('quillet-task-store')).map((k) => JSON.parse(localStorage.getItem(k)).state?.tasks?.length ?? 0)) >= ${taskCount};`),
      { timeout: 30000, message: `${taskCount} tasks on the board` });
    // Open one-off tasks, as a person pins them, spread over the account.
    const pinnable = ids.filter((_, i) => !bodies[i].recurrenceRule && bodies[i].taskState !== 'done');
    const step = Math.max(1, Math.floor(pinnable.length / (notes + burst)));
    const chosen = pinnable.filter((_, i) => i % step === 0);
    const paced = chosen.slice(0, notes);
    const burstIds = chosen.slice(notes, notes + burst);
    const title = (id) => bodies[ids.indexOf(id)].title;
    await settle();
    const base = await settledPss(app.pid());
    const main = await s.windowHandle();

    /** Waits for the note of `id` on screen; answers when, in epoch ms. */
    const shownAt = async (id, since) => {
      await s.switchToLabel(`sticky-${id}`, 30000);
      const mark = await waitFor(async () => {
        const m = await markAt(s, 'sticky:title-drawn');
        return m && (await s.execute("return document.querySelector('[data-testid=sticky-title]')?.textContent ?? '';")).includes(title(id)) ? m : null;
      }, { timeout: 30000, interval: 10, message: 'the note title' });
      return mark;
    };

    const times = [];
    let with10 = null;
    for (let i = 0; i < paced.length; i++) {
      const id = paced[i];
      await s.switchTo(main);
      if (i > 0 && paceMs > 0) await sleep(paceMs);
      const mapped = maps.maps.length;
      const sentAt = await s.run(`const t = performance.timeOrigin + performance.now();
         window.electronAPI.createStickyWindow(args[0]);
         return t;`, id);
      // The map is watched from outside; the page is read once the note is
      // on screen, so reading it adds no work to the one it measures.
      const map = await waitFor(() => maps.maps.slice(mapped).find((m) => m.title === NOTE_TITLE), { timeout: 10000, interval: 10, message: 'the note mapped' });
      const mark = await shownAt(id, sentAt);
      times.push(onScreen(mark, map.at).at - sentAt);
      if (i === 9) {
        await settle();
        with10 = await settledPss(app.pid());
      }
    }
    await s.switchTo(main);
    await settle();
    const withAll = await settledPss(app.pid());
    const mapped = maps.maps.length;
    const burstSent = await s.run(`const t = performance.timeOrigin + performance.now();
       for (const id of args[0]) window.electronAPI.createStickyWindow(id);
       return t;`, burstIds);
    const burstMaps = await waitFor(() => { const m = maps.maps.slice(mapped).filter((x) => x.title === NOTE_TITLE); return m.length >= burstIds.length ? m : null; },
      { timeout: 30000, interval: 10, message: 'the burst mapped' });
    const marks = [];
    for (const id of burstIds) marks.push(await shownAt(id, burstSent));
    const burstLast = Math.max(...marks.map((m) => m.at), ...burstMaps.map((m) => m.at)) - burstSent;
    return { times, burstLast, base, with10, withAll, webProcesses: app.webProcesses().length };
  } finally {
    await app.stop();
    await service.stop();
  }
}

async function floorRun(maps) {
  const floor = await launchFloor();
  const s = floor.session;
  try {
    await floor.drawn(1);
    const main = await s.windowHandle();
    await settle();
    const base = await settledPss(floor.pid());
    const open = async (count) => {
      await s.switchTo(main);
      const sentAt = await s.execute(`const t = performance.timeOrigin + performance.now();
        for (let i = 0; i < arguments[0]; i++) window.webkit.messageHandlers.floor.postMessage('open');
        return t;`, count);
      return sentAt;
    };
    let opened = 1;
    const times = [];
    let with10 = null;
    for (let i = 0; i < notes; i++) {
      if (i > 0 && paceMs > 0) await sleep(paceMs);
      const sentAt = await open(1);
      const n = ++opened;
      const mark = await floor.drawn(n);
      times.push(onScreen(mark, maps.of(`Floor ${n}`, sentAt)[0]?.at).at - sentAt);
      if (i === 9) {
        await settle();
        with10 = await settledPss(floor.pid());
      }
    }
    await settle();
    const withAll = await settledPss(floor.pid());
    const sentAt = await open(burst);
    const shown = [];
    for (let k = 0; k < burst; k++) {
      const n = ++opened;
      shown.push(onScreen(await floor.drawn(n), maps.of(`Floor ${n}`, sentAt)[0]?.at).at);
    }
    return { times, burstLast: Math.max(...shown) - sentAt, base, with10, withAll };
  } finally {
    await floor.stop();
  }
}

const maps = await watchMaps();
let ours, floor;
try {
  floor = await floorRun(maps);
  ours = await quilletRun(maps);
} finally {
  maps.stop();
}
const mb = (kb) => (kb / 1024).toFixed(1);
const x = (a, b) => `${(a / b).toFixed(2)} x the bare program`;
console.log(`compositing ${compositing}, painting on ${painting} (the floor alike); account of ${taskCount} tasks, dated, recurring and undated; ${notes} notes, ${paceMs ? `one every ${paceMs} ms` : 'back to back'}; a burst of ${burst}`);
console.log('request to the note\'s title on screen:');
console.log(`  Quillet:       ${line(ours.times)}  (${x(median(ours.times), median(floor.times))})`);
console.log(`    first note:  ${ours.times[0].toFixed(1)} ms; first 10: ${line(ours.times.slice(0, 10))}`);
console.log(`  bare program:  ${line(floor.times)}`);
console.log(`a burst of ${burst} pinned at once, request to the last on screen:`);
console.log(`  Quillet: ${ours.burstLast.toFixed(1)} ms  (${x(ours.burstLast, floor.burstLast)}); bare program: ${floor.burstLast.toFixed(1)} ms`);
const perNote = (r, n) => mb(((n === 10 ? r.with10 : r.withAll) - r.base) / n);
console.log(`memory per extra note (PSS of every process, 10 and ${notes} notes beside the main window alone):`);
console.log(`  Quillet:      ${perNote(ours, 10)} MB, ${perNote(ours, notes)} MB  (main window alone ${mb(ours.base)} MB)`);
console.log(`  bare program: ${perNote(floor, 10)} MB, ${perNote(floor, notes)} MB  (one window ${mb(floor.base)} MB)`);
console.log(`web processes: ${ours.webProcesses}`);
