// Start-up benchmark: from launch (the driver's start inside the clock) to
// the shell's first render and to the board's first cards, beside a bare
// WebKitGTK window (MiniBrowser) started the same way and showing a line of
// text; with an empty account and with 500 saved tasks (a warm start with
// the same data folder). Also the memory of the program with its main window
// and the size of the page's scripts. Run through bench/run.sh startup.mjs.
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { launchApp, startService, tempHome, buildDir, SERVICE_ORIGIN } from '../tests/e2e/lib/app.mjs';
import { announceStoreChange, pageToken } from '../tests/e2e/lib/board.mjs';
import { newSession, startDriver, waitFor } from '../tests/e2e/lib/webdriver.mjs';
import { median, seedTasks, summary, treePss } from './lib.mjs';

const runs = Number(process.env.RUNS ?? 5);
const miniBrowser = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';

// Epoch milliseconds of the first paint after `check` holds (the paint
// entry when the page has one, else the moment the check first held).
async function seen(session, check) {
  return waitFor(() => session.execute(`
    if (!(${check})()) return null;
    const p = performance.getEntriesByName('first-contentful-paint')[0] || performance.getEntriesByName('first-paint')[0];
    return { paint: p ? performance.timeOrigin + p.startTime : null, now: performance.timeOrigin + performance.now() };`),
  { timeout: 30000, interval: 10, message: 'render' });
}

async function bareRun() {
  const home = tempHome('quillet-bench-');
  const launchedAt = Date.now();
  const driver = await startDriver({ ...process.env, XDG_DATA_HOME: path.join(home, 'data'), XDG_CACHE_HOME: path.join(home, 'cache') });
  const session = await newSession(driver.base, miniBrowser, ['--automation']);
  await session.cmd('POST', '/url', { url: 'data:text/html,<p>Quillet</p>' });
  const t = await seen(session, "() => document.body && document.body.textContent.includes('Quillet')");
  await session.close();
  driver.proc.kill();
  return (t.paint ?? t.now) - launchedAt;
}

async function appRun(home, withCards, measureMemory) {
  const launchedAt = Date.now();
  const app = await launchApp({ home });
  const shell = await seen(app.session, "() => !!document.querySelector('[data-testid=app-shell]')");
  const board = await seen(app.session, withCards
    ? "() => !!document.querySelector('[data-column-id] [data-testid=task-card]')"
    : "() => !!document.querySelector('[data-testid=column-today]')");
  // The frame that first drew cards, as the shell's is its first paint.
  const cardsMark = withCards
    ? await app.session.execute("const m = performance.getEntriesByName('board:first-cards')[0]; return m ? performance.timeOrigin + m.startTime : null;")
    : null;
  let memory = null;
  if (measureMemory) {
    await new Promise((r) => setTimeout(r, 1500));
    memory = treePss(app.pid());
  }
  await app.stop();
  return { shell: (shell.paint ?? shell.now) - launchedAt, board: (cardsMark ?? board.now) - launchedAt, memory };
}

/** A data folder whose saved session holds `count` tasks due today. */
async function preparedHome(count) {
  const home = tempHome('quillet-bench-home-');
  const app = await launchApp({ home });
  const s = app.session;
  await waitFor(() => s.execute("return !!document.querySelector('[data-testid=column-today]');"), { timeout: 30000, message: 'the board' });
  if (count > 0) {
    const token = await pageToken(s);
    const due = new Date();
    due.setHours(23, 0, 0, 0);
    await seedTasks(SERVICE_ORIGIN, token, count, (i) => ({ title: `任务 ${i + 1}`, dueDate: due.toISOString() }));
    await announceStoreChange(s);
    await waitFor(() => s.execute(`return (JSON.parse(localStorage.getItem('quillet-task-store') || '{}').state?.tasks?.length ?? 0) >= ${count};`),
      { timeout: 30000, message: `${count} tasks saved` });
  }
  await app.stop();
  return home;
}

const service = await startService();
const ratio = (a, b) => (median(a) / median(b)).toFixed(2);
try {
  for (const count of [0, 500]) {
    const home = await preparedHome(count);
    const floor = [], shell = [], board = [];
    let memory = null;
    for (let i = 0; i < runs; i++) {
      floor.push(await bareRun());
      const r = await appRun(home, count > 0, count > 0 && i === runs - 1);
      shell.push(r.shell);
      board.push(r.board);
      if (r.memory) memory = r.memory;
    }
    console.log(`${count} tasks (warm start):`);
    console.log(`  launch to text painted, bare WebKitGTK window: ${summary(floor)}`);
    console.log(`  launch to the shell's first paint:             ${summary(shell)}  (${ratio(shell, floor)} x bare)`);
    console.log(`  launch to the board's ${count > 0 ? 'first cards:' : 'columns:    '}             ${summary(board)}  (${ratio(board, floor)} x bare)`);
    if (memory) {
      console.log(`  memory with the main window open: ${(memory.kb / 1024).toFixed(1)} MB PSS in total`);
      for (const n of memory.names) console.log(`    ${n}`);
    }
  }
} finally {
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
