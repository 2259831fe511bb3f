// Sticky-note benchmark: total memory with the main window and 10, then 30
// notes open, and the time from create_sticky_window to the note's page
// rendered, with the stand-in service running. Run through bench/run.sh.
import { launchApp, startService } from '../tests/e2e/lib/app.mjs';
import { waitFor } from '../tests/e2e/lib/webdriver.mjs';
import { summary, treePss } from './lib.mjs';

const service = await startService();
const app = await launchApp();
const s = app.session;
await waitFor(async () => (await s.title()) === '岚笺 Quillet', { message: 'main page' });
// Let the main window finish its start (guest sign-in, first load) first.
await waitFor(() => s.execute(`return !!document.querySelector('[data-testid="column-today"]') && !!localStorage.getItem('web:quillet_access_token');`), { timeout: 20000, message: 'the board' });
await new Promise((r) => setTimeout(r, 3000));
const base = treePss(app.pid()).kb;
const mainHandle = await s.windowHandle();

const renderTimes = [];
let open = 0;
async function openNotes(count) {
  for (; open < count; open++) {
    const taskId = `bench-${open}`;
    await s.switchTo(mainHandle);
    const before = new Set(await s.windowHandles());
    const sentAt = await s.run(
      `const t = performance.timeOrigin + performance.now();
       await window.__QUILLET_IPC__.invoke('create_sticky_window', { taskId: args[0] });
       return t;`, taskId);
    // Find the note by its new handle: running scripts in every window would
    // keep the shared web process busy while the note loads.
    const handle = await waitFor(async () => (await s.windowHandles()).find((h) => !before.has(h)), { timeout: 20000, interval: 20, message: 'note window' });
    await s.switchTo(handle);
    const renderedAt = await waitFor(() => s.execute(`
      const r = document.getElementById('root');
      if (!r || r.childElementCount === 0) return null;
      const p = performance.getEntriesByName('first-contentful-paint')[0] || performance.getEntriesByName('first-paint')[0];
      const nav = performance.getEntriesByType('navigation')[0];
      return { at: p ? performance.timeOrigin + p.startTime : performance.timeOrigin + performance.now(), origin: performance.timeOrigin, dcl: nav ? nav.domContentLoadedEventEnd : null };`), { timeout: 20000, message: 'note render' });
    renderTimes.push(renderedAt.at - sentAt);
    if (process.env.DETAIL) console.log(`note ${open}: window ${Math.round(renderedAt.origin - sentAt)} ms, scripts ${Math.round(renderedAt.dcl)} ms, paint ${Math.round(renderedAt.at - renderedAt.origin)} ms`);
  }
  await new Promise((r) => setTimeout(r, 1500));
  return treePss(app.pid()).kb;
}

const with10 = await openNotes(10);
const with30 = await openNotes(30);
const mb = (kb) => (kb / 1024).toFixed(1);
console.log(`memory, main window only:     ${mb(base)} MB PSS`);
console.log(`memory, main window + 10 notes: ${mb(with10)} MB PSS (${mb((with10 - base) / 10)} MB per note)`);
console.log(`memory, main window + 30 notes: ${mb(with30)} MB PSS (${mb((with30 - base) / 30)} MB per note)`);
console.log(`web processes: ${app.webProcesses().length}`);
console.log(`create_sticky_window to note rendered: ${summary(renderTimes)}`);
console.log(`  first 10: ${summary(renderTimes.slice(0, 10))}`);
console.log(`  last 10:  ${summary(renderTimes.slice(-10))}`);
await app.stop();
await service.stop();
