// Start-up benchmark: time from launch to the shell's first render,
// beside a bare WebKitGTK window showing a one-line page (MiniBrowser, the
// floor of this stack), and the memory of the program with its main window.
// Run through bench/run.sh (Xvfb and a session bus).
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { launchApp, tempHome, buildDir } from '../tests/e2e/lib/app.mjs';
import { newSession, startDriver, waitFor } from '../tests/e2e/lib/webdriver.mjs';
import { summary, treePss } from './lib.mjs';

const runs = Number(process.env.RUNS ?? 5);
const miniBrowser = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';

// Milliseconds from `launchedAt` to the page's first contentful paint (or,
// without paint timing, to the moment the check first saw content).
async function firstRender(session, launchedAt, hasContent) {
  await waitFor(() => session.execute(`return (${hasContent})();`), { timeout: 30000, interval: 20, message: 'first render' });
  const t = await session.execute(`
    const p = performance.getEntriesByName('first-contentful-paint')[0] || performance.getEntriesByName('first-paint')[0];
    return p ? performance.timeOrigin + p.startTime : null;`);
  return (t ?? Date.now()) - launchedAt;
}

async function floorRun() {
  const home = tempHome('quillet-bench-');
  const driver = await startDriver({ ...process.env, XDG_DATA_HOME: path.join(home, 'data'), XDG_CACHE_HOME: path.join(home, 'cache') });
  const launchedAt = Date.now();
  const session = await newSession(driver.base, miniBrowser, ['--automation']);
  await session.cmd('POST', '/url', { url: 'data:text/html,<p>Quillet</p>' });
  const ms = await firstRender(session, launchedAt, "() => document.body && document.body.textContent.includes('Quillet')");
  await session.close();
  driver.proc.kill();
  return ms;
}

async function appRun(measureMemory) {
  const launchedAt = Date.now();
  const app = await launchApp();
  const ms = await firstRender(app.session, launchedAt, "() => !!document.querySelector('[data-testid=app-shell]')");
  let memory = null;
  if (measureMemory) {
    await new Promise((r) => setTimeout(r, 1500));
    memory = treePss(app.pid());
  }
  await app.stop();
  return { ms, memory };
}

const floor = [], ours = [];
let memory = null;
for (let i = 0; i < runs; i++) {
  floor.push(await floorRun());
  const r = await appRun(i === runs - 1);
  ours.push(r.ms);
  if (r.memory) memory = r.memory;
}
console.log(`launch to first render, bare WebKitGTK window: ${summary(floor)}`);
console.log(`launch to first render, quillet main window:   ${summary(ours)}`);
console.log(`ratio of medians: ${(ours.sort((a, b) => a - b)[ours.length >> 1] / floor.sort((a, b) => a - b)[floor.length >> 1]).toFixed(2)}`);
if (memory) {
  console.log(`memory with the main window open: ${(memory.kb / 1024).toFixed(1)} MB PSS in total`);
  for (const n of memory.names) console.log(`  ${n}`);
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
console.log(`(program: ${path.join(buildDir, 'quillet')})`);
