// Operator console benchmark in the real program: the users tab with 10,000
// users at the stand-in service. Measures a page change ("下一页" clicked) to
// the first painted frame that shows the new page's rows, and how much of that
// is the service's answer. Uses the build's service port, which must be free.
// Run through bench/run.sh console-users.mjs (needs build/quillet and build/quillet-service).
import { launchApp, startService } from '../tests/e2e/lib/app.mjs';
import { waitFor } from '../tests/e2e/lib/webdriver.mjs';
import { servicePost, signInPage } from '../tests/e2e/lib/signin.mjs';
import { summary } from './lib.mjs';

const runs = Number(process.env.RUNS ?? 20);
const users = 10000;
const ADMIN = 'bench-admin@console.test';

const service = await startService({ extraArgs: ['--admin-emails', ADMIN] });
let app;
try {
  const seeded = performance.now();
  await servicePost('/test/users', { count: users, prefix: 'bench' });
  console.log(`seeded ${users} users in ${(performance.now() - seeded).toFixed(0)} ms`);

  app = await launchApp();
  const s = app.session;
  await waitFor(() => s.execute("return localStorage.getItem('web:quillet_access_token');"), { message: 'guest sign-in', timeout: 20000 });
  await signInPage(s, ADMIN);
  await s.execute("location.hash = '#/admin';");
  await waitFor(() => s.execute("return !!document.querySelector('[role=tab]');"), { message: 'the console', timeout: 20000 });
  await s.execute("Array.from(document.querySelectorAll('[role=tab]')).find((t) => t.textContent === '用户管理').click();");
  await waitFor(() => s.execute("return !!document.querySelector('[data-testid=admin-users-page]') && document.querySelectorAll('[data-testid=admin-user-row]').length === 20;"), {
    message: 'the first page',
    timeout: 20000,
  });

  const shown = [];
  const answered = [];
  const sentAt = [];
  const inDomAt = [];
  for (let run = 0; run < runs; run++) {
    const [total, answer, sent, inDom] = await s.run(`
      const realFetch = window.fetch;
      let answer = null;
      let sent = null;
      let inDom = null;
      const start = performance.now();
      window.fetch = async (...a) => {
        if (String(a[0]).includes('/admin/users?')) sent = performance.now() - start;
        const res = await realFetch(...a);
        if (String(a[0]).includes('/admin/users?')) res.clone().arrayBuffer().then(() => { answer = performance.now() - start; });
        return res;
      };
      try {
        const label = () => document.querySelector('[data-testid=admin-users-page]').textContent;
        const firstRow = () => document.querySelector('[data-testid=admin-user-row]')?.textContent;
        const before = firstRow();
        const want = (Number(label().split(' / ')[0]) + 1) + ' / ' + label().split(' / ')[1];
        const observer = new MutationObserver(() => {
          if (inDom === null && firstRow() !== undefined && firstRow() !== before) inDom = performance.now() - start;
        });
        observer.observe(document.querySelector('[data-testid=admin-users-table]'), { childList: true, subtree: true, characterData: true });
        Array.from(document.querySelectorAll('button')).find((b) => b.textContent === '下一页').click();
        const deadline = start + 20000;
        for (;;) {
          const frame = await new Promise((r) => requestAnimationFrame(r));
          const table = document.querySelector('[data-testid=admin-users-table]');
          const rows = table.querySelectorAll('[data-testid=admin-user-row]').length;
          if (label() === want && table.getAttribute('aria-busy') === 'false' && rows === 20 && firstRow() !== before) {
            // A task queued from a frame callback runs once that frame is painted.
            await new Promise((r) => setTimeout(r, 0));
            observer.disconnect();
            return [performance.now() - start, answer, sent, inDom];
          }
          if (frame > deadline) throw new Error('the page did not appear');
        }
      } finally {
        window.fetch = realFetch;
      }`);
    shown.push(total);
    if (answer !== null) answered.push(answer);
    if (sent !== null) sentAt.push(sent);
    if (inDom !== null) inDomAt.push(inDom);
  }
  console.log(`users tab with ${users} users, "下一页" to the new page painted: ${summary(shown)}`);
  if (answered.length) console.log(`  of which the service's answer (click to body read): ${summary(answered)}`);
  if (sentAt.length) console.log(`  request sent (click to fetch called): ${summary(sentAt)}`);
  if (inDomAt.length) console.log(`  new rows in the document: ${summary(inDomAt)}`);
  console.log('target: 100 ms');
} finally {
  await app?.stop();
  await service.stop();
}
