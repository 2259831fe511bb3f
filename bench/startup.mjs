// Start-up benchmark, as a person sees it: from the program's exec to the
// frame that shows the content on screen (an animation frame of the visible
// page, checked against its window's X11 map), warm starts with an account of
// 500 tasks (dated, recurring, done, overdue and undated):
//   - the board's first cards, beside the bare program's one window;
//   - with 10 pinned notes: the last note's title, beside the bare program
//     opening as many windows (the main one and 10 more) at launch.
// Both programs are started the same way: through WebKitWebDriver, behind a
// wrapper that stamps the exec. Compositing as users get it (COMPOSITING=off
// to compare). Also the memory with the main window and the page's size.
// Run through bench/run.sh startup.mjs (RUNS=5, NOTES=10). COMPARE_WITH=<another
// build folder> also starts that build's program in every round, right after
// this one, on the same data: a before and after under the same load.
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { launchApp, startService, tempHome, buildDir, SERVICE_ORIGIN } from '../tests/e2e/lib/app.mjs';
import { announceStoreChange, localDay, pageToken, waitForLocalStorageOnDisk } from '../tests/e2e/lib/board.mjs';
import { waitFor } from '../tests/e2e/lib/webdriver.mjs';
import { serviceTaskBodies } from './fixtures.mjs';
import { median, seedTasks, summary, treePss } from './lib.mjs';
import { compositing, painting, launchFloor, markAt, onScreen, stampedBinary, watchMaps } from './screen.mjs';

const runs = Number(process.env.RUNS ?? 5);
const noteCount = Number(process.env.NOTES ?? 10);
const taskCount = 500;
const MAIN_TITLE = '岚笺 Quillet';
const NOTE_TITLE = 'Quillet Sticky';
const quillet = stampedBinary(path.join(buildDir, 'quillet'));
const other = process.env.COMPARE_WITH ? stampedBinary(path.join(path.resolve(process.env.COMPARE_WITH), 'quillet')) : null;

/** The bare program with `windows` windows: exec to the last one on screen. */
async function floorRun(maps, windows) {
  const floor = await launchFloor({ windows });
  try {
    const shown = [];
    for (let n = 1; n <= windows; n++) {
      const mark = await floor.drawn(n);
      const execAt = floor.execAt();
      shown.push(onScreen(mark, maps.of(`Floor ${n}`, execAt)[0]?.at));
    }
    return Math.max(...shown.map((s) => s.at)) - floor.execAt();
  } finally {
    await floor.stop();
  }
}

/**
 * Switches to the note of task `id`: the window labelled for it whose page
 * shows that task. A prepared note that gave up waiting for its page may
 * still name itself by the note's label.
 */
async function noteWindow(s, id) {
  for (const h of await s.windowHandles()) {
    if ((await s.labelOf(h)) !== `sticky-${id}`) continue;
    if (await s.execute('return !document.location.hash.includes("prepared=");')) return h;
  }
  return null;
}

/** The program: exec to the board's first cards, or to the last note's title, on screen. */
async function appRun(maps, home, notes, measureMemory, program = quillet) {
  const app = await launchApp({ home, binary: program.path });
  const s = app.session;
  try {
    const execAt = program.execAt();
    const cards = await waitFor(() => markAt(s, 'board:first-cards'), { timeout: 30000, interval: 20, message: 'the first cards' });
    const mainMap = maps.of(MAIN_TITLE, execAt)[0]?.at;
    const board = onScreen(cards, mainMap).at - execAt;
    let lastNote = null;
    if (notes.length) {
      const main = await s.windowHandle();
      const shown = [];
      for (const id of notes) {
        await waitFor(() => noteWindow(s, id), { timeout: 30000, message: `the note of ${id}` });
        shown.push(await waitFor(() => markAt(s, 'sticky:title-drawn'), { timeout: 30000, interval: 20, message: 'a note title' }));
      }
      await s.switchTo(main);
      const noteMaps = maps.of(NOTE_TITLE, execAt);
      if (noteMaps.length < notes.length) throw new Error(`${noteMaps.length} notes mapped of ${notes.length}`);
      lastNote = Math.max(onScreen({ at: Math.max(...shown.map((m) => m.at)) }, Math.max(...noteMaps.map((m) => m.at))).at) - execAt;
    }
    let memory = null;
    if (measureMemory) {
      await new Promise((r) => setTimeout(r, 1500));
      memory = treePss(app.pid());
    }
    return { board, lastNote, memory };
  } finally {
    await app.stop();
  }
}

/** A data folder whose saved session holds the account's tasks and `notes` pinned notes; answers it and the notes' task ids. */
async function preparedHome(notes) {
  const home = tempHome('quillet-bench-home-');
  const app = await launchApp({ home });
  const s = app.session;
  await waitFor(() => s.execute("return !!document.querySelector('[data-testid=column-today]');"), { timeout: 30000, message: 'the board' });
  const token = await pageToken(s);
  const bodies = serviceTaskBodies(localDay(0), taskCount);
  const ids = await seedTasks(SERVICE_ORIGIN, token, taskCount, (i) => bodies[i]);
  await announceStoreChange(s);
  await waitFor(() => s.execute(`return Math.max(0, ...Object.keys(localStorage).filter((k) => k.startsWith('quillet-task-store')).map((k) => JSON.parse(localStorage.getItem(k)).state?.tasks?.length ?? 0)) >= ${taskCount};`),
    { timeout: 30000, message: `${taskCount} tasks saved` });
  // Notes of open, one-off tasks, as a person pins them.
  const pinned = ids.filter((_, i) => !bodies[i].recurrenceRule && bodies[i].taskState !== 'done').slice(0, notes);
  for (const id of pinned) await s.run('await window.electronAPI.createStickyWindow(args[0]);', id);
  if (pinned.length) await waitForLocalStorageOnDisk(app, pinned[pinned.length - 1]);
  await app.stop();
  return { home, pinned };
}

const service = await startService();
const maps = await watchMaps();
const ratio = (a, b) => `${(median(a) / median(b)).toFixed(2)} x the bare program`;
console.log(`compositing ${compositing}, painting on ${painting} (the floor alike); ${runs} runs; an account of ${taskCount} tasks, dated, recurring and undated`);
try {
  for (const notes of [0, noteCount]) {
    const { home, pinned } = await preparedHome(notes);
    const windows = notes + 1;
    const floor = [], ours = [], others = [];
    let memory = null;
    for (let i = 0; i < runs; i++) {
      floor.push(await floorRun(maps, windows));
      const r = await appRun(maps, home, pinned, notes === 0 && i === runs - 1);
      ours.push(notes ? r.lastNote : r.board);
      if (r.memory) memory = r.memory;
      if (other) {
        const o = await appRun(maps, home, pinned, false, other);
        others.push(notes ? o.lastNote : o.board);
      }
    }
    if (notes === 0) {
      console.log('exec to the board\'s first cards on screen:');
      console.log(`  bare program, exec to its one window's text on screen: ${summary(floor)}`);
      console.log(`  Quillet:                                               ${summary(ours)}  (${ratio(ours, floor)})`);
    } else {
      console.log(`exec to all ${notes} pinned notes showing their titles on screen:`);
      console.log(`  bare program, exec to all ${windows} windows' text on screen: ${summary(floor)}`);
      console.log(`  Quillet, main window and ${notes} notes:                 ${summary(ours)}  (${ratio(ours, floor)})`);
    }
    if (other) console.log(`  the build in ${process.env.COMPARE_WITH}: ${summary(others)}  (${ratio(others, floor)})`);
    if (memory) {
      console.log(`  memory with the main window open: ${(memory.kb / 1024).toFixed(1)} MB PSS in total`);
      for (const n of memory.names) console.log(`    ${n}`);
    }
  }
} finally {
  maps.stop();
  await service.stop();
}
const assets = path.join(buildDir, 'web-dist', 'assets');
let packed = 0;
for (const f of fs.readdirSync(assets).filter((n) => n.endsWith('.js'))) {
  const size = zlib.brotliCompressSync(fs.readFileSync(path.join(assets, f)), {
    params: { [zlib.constants.BROTLI_PARAM_QUALITY]: 11 },
  }).length;
  packed += size;
  console.log(`  ${f}: ${(size / 1024).toFixed(1)} KB compressed`);
}
console.log(`page script plus library chunks: ${(packed / 1024).toFixed(1)} KB compressed`);
