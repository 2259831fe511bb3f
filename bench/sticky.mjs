// Sticky-note benchmark: total memory with the main window and 10, then 30
// notes open, and the time from create_sticky_window to the note's page
// rendered. Run through bench/run.sh.
import { launchApp } from '../tests/e2e/lib/app.mjs';
import { waitFor } from '../tests/e2e/lib/webdriver.mjs';
import { summary, treePss } from './lib.mjs';

const app = await launchApp();
const s = app.session;
await waitFor(async () => (await s.title()) === '岚笺 Quillet', { message: 'main page' });
await new Promise((r) => setTimeout(r, 1500));
const base = treePss(app.pid()).kb;

const renderTimes = [];
let open = 0;
async function openNotes(count) {
  for (; open < count; open++) {
    const taskId = `bench-${open}`;
    await s.switchToLabel('main');
    const sentAt = await s.run(
      `const t = performance.timeOrigin + performance.now();
       await window.__QUILLET_IPC__.invoke('create_sticky_window', { taskId: args[0] });
       return t;`, taskId);
    await s.switchToLabel(`sticky-${taskId}`, 20000);
    const renderedAt = await waitFor(() => s.execute(`
      const r = document.getElementById('root');
      if (!r || r.childElementCount === 0) return null;
      const p = performance.getEntriesByName('first-contentful-paint')[0] || performance.getEntriesByName('first-paint')[0];
      return p ? performance.timeOrigin + p.startTime : performance.timeOrigin + performance.now();`), { timeout: 20000, message: 'note render' });
    renderTimes.push(renderedAt - sentAt);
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
await app.stop();
