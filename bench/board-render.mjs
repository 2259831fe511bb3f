// Board render benchmark in the real program: the time from the task list's
// answer arriving in the page (its body fully read) to the first painted frame
// that shows the new cards in "今天", and from a jump to the end of that
// 500-card column to the painted frame that shows its last card. Each run replaces the previous
// 500 tasks with 500 new ones at the stand-in service and asks the page to
// reload them. Uses the build's service port, which must be free.
// Run through bench/run.sh board-render.mjs (needs build/quillet and
// build-service/quillet-service, or QUILLET_SERVICE_BIN).
import path from 'node:path';
import fs from 'node:fs';
import { spawn } from 'node:child_process';
import { launchApp, tempHome, SERVICE_ORIGIN, buildDir } from '../tests/e2e/lib/app.mjs';
import { waitFor } from '../tests/e2e/lib/webdriver.mjs';
import { summary } from './lib.mjs';
import { compositing } from './screen.mjs';

const runs = Number(process.env.RUNS ?? 5);
const perRun = 500;

async function startService() {
  const bin = [process.env.QUILLET_SERVICE_BIN, path.join(buildDir, 'quillet-service'), path.resolve(buildDir, '../build-service/quillet-service')]
    .find((p) => p && fs.existsSync(p));
  if (!bin) throw new Error('quillet-service not found (set QUILLET_SERVICE_BIN)');
  if ((await fetch(`${SERVICE_ORIGIN}/api/v1/health`).catch(() => null)) !== null) {
    throw new Error(`a service already answers on ${SERVICE_ORIGIN}; stop it first`);
  }
  const proc = spawn(bin, ['--listen', new URL(SERVICE_ORIGIN).host, '--data-dir', tempHome('quillet-bench-svc-')], { stdio: 'ignore' });
  await waitFor(async () => {
    if (proc.exitCode !== null) throw new Error('the service exited (is its port taken?)');
    return (await fetch(`${SERVICE_ORIGIN}/api/v1/health`).catch(() => null)) !== null;
  }, { message: 'the stand-in service' });
  return {
    async stop() {
      if (proc.exitCode !== null) return;
      proc.kill('SIGTERM');
      await new Promise((r) => proc.once('exit', r));
    },
  };
}

const service = await startService();
const app = await launchApp();
const s = app.session;

try {
  await waitFor(async () => (await s.title()) === '岚笺 Quillet', { message: 'main page' });
  const token = await waitFor(
    async () => JSON.parse((await s.execute(`return localStorage.getItem('web:quillet_access_token');`)) ?? 'null'),
    { timeout: 20000, message: 'guest sign-in' },
  );
  await waitFor(() => s.execute(`return !!document.querySelector('[data-testid="column-today"]');`), { timeout: 20000, message: 'the board' });

  const call = async (method, p, body) => {
    const res = await fetch(`${SERVICE_ORIGIN}/api/v1${p}`, {
      method,
      headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${token}` },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = await res.json();
    if (json.code !== 200) throw new Error(`${method} ${p}: ${json.message}`);
    return json.data;
  };

  const reload = () => s.invoke('plugin:event|emit', { event: 'quillet:store-changed', payload: {} });
  const cardsToday = () => s.execute(`return document.querySelectorAll('[data-testid="column-today"] [data-testid="task-card"]').length;`);

  const firstTimes = [];
  const bottoms = [];
  let ids = [];
  for (let run = 0; run < runs; run++) {
    // Start from an empty "今天".
    for (const id of ids) await call('DELETE', `/tasks/${encodeURIComponent(id)}`);
    await reload();
    await waitFor(async () => (await cardsToday()) === 0, { timeout: 20000, message: 'an empty column' });

    const due = new Date();
    due.setHours(23, 59, 0, 0);
    ids = [];
    for (let i = 0; i < perRun; i++) {
      const t = await call('POST', '/tasks', { title: `渲染测试 ${run}-${i}`, dueDate: due.toISOString(), importance: 'medium', taskState: 'todo' });
      ids.push(t.id);
    }

    // Note when the task list's answer reaches the page, the first painted
    // frame that shows the new cards and, after a jump to the bottom, the
    // frame that shows the last card.
    const [first, bottom] = await s.run(`
      const want = args[0];
      const realFetch = window.fetch;
      let arrived = null;
      window.fetch = async (...a) => {
        const res = await realFetch(...a);
        const url = String(a[0] && a[0].url ? a[0].url : a[0]);
        // The body streams in after the head: the data has arrived once it is all read.
        if (url.includes('/api/v1/tasks?')) res.clone().arrayBuffer().then(() => { arrived = performance.now(); });
        return res;
      };
      const column = () => document.querySelector('[data-testid="column-today"]');
      const count = () => column().querySelectorAll('[data-testid="task-card"]').length;
      const painted = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
      // The column's last card is drawn and inside the view.
      const lastShown = () => {
        const cards = column().querySelectorAll('[data-testid="task-card"]');
        const r = cards[cards.length - 1].getBoundingClientRect();
        return r.height > 0 && r.top < window.innerHeight && r.bottom > 0;
      };
      try {
        await window.__QUILLET_IPC__.invoke('plugin:event|emit', { event: 'quillet:store-changed', payload: {} });
        const deadline = performance.now() + 20000;
        let first = null;
        for (;;) {
          // A task queued from a frame callback runs once that frame is painted.
          await painted();
          if (arrived !== null && first === null && count() > 0) first = performance.now() - arrived;
          if (first !== null) break;
          if (performance.now() > deadline) throw new Error('cards did not appear (' + count() + ')');
        }
        let main = column().parentElement;
        while (main && main.scrollHeight <= main.clientHeight) main = main.parentElement;
        const scrolledAt = performance.now();
        main.scrollTop = main.scrollHeight;
        for (;;) {
          await painted();
          if (!column().querySelector('[data-testid="cards-not-drawn"]') && lastShown()) return [first, performance.now() - scrolledAt];
          main.scrollTop = main.scrollHeight;
          if (performance.now() > deadline) throw new Error('the last card did not appear (' + count() + ')');
        }
      } finally {
        window.fetch = realFetch;
      }`, perRun);
    bottoms.push(bottom);
    firstTimes.push(first);
  }
  console.log(`compositing ${compositing}`);
  console.log(`board with ${perRun} tasks in 今天, answer arrived to the visible cards painted: ${summary(firstTimes)}`);
  console.log(`jump to the end of the ${perRun}-card column to its last card painted in view: ${summary(bottoms)}`);
} finally {
  await app.stop();
  await service.stop();
}
