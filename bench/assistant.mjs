// Assistant benchmark in the real program against the stand-in service: the
// time from sending a message in the side panel to the first streamed byte,
// to the end of the stream, and to the draft shown (the draft editor in the
// conversation). Times are taken in the page: the stream's fetch is wrapped
// to mark its bytes, and a mutation observer marks the draft.
// Run through bench/run.sh assistant.mjs (needs build/quillet and
// build/quillet-service; the build's service port must be free).
import { launchApp, startService, SERVICE_ORIGIN } from '../tests/e2e/lib/app.mjs';
import { signInPage } from '../tests/e2e/lib/board.mjs';
import { waitFor } from '../tests/e2e/lib/webdriver.mjs';
import { summary } from './lib.mjs';

const runs = Number(process.env.RUNS ?? 10);

if ((await fetch(`${SERVICE_ORIGIN}/api/v1/health`).catch(() => null)) !== null) {
  throw new Error(`a service already answers on ${SERVICE_ORIGIN}; stop it first`);
}
const service = await startService();
const app = await launchApp();
const s = app.session;

try {
  await waitFor(() => s.execute("return !!document.querySelector('[data-testid=task-board]');"), { timeout: 20000, message: 'the board' });
  // The assistant is for signed-in users.
  await s.execute("localStorage.setItem('quillet:ai-guide-seen', 'true');");
  await signInPage(s, 'bench-assistant@example.com');
  await s.execute("document.querySelector('[data-testid=ai-edge-button]').click();");
  await waitFor(() => s.execute("return !!document.querySelector('[data-testid=ai-input]');"), { message: 'the panel' });

  const firstByte = [];
  const streamEnd = [];
  const draftShown = [];
  const afterEnd = [];
  for (let i = 0; i < runs + 1; i++) {
    const t = await s.run(`
      const marks = {};
      const realFetch = window.fetch;
      window.fetch = async (input, init) => {
        const response = await realFetch(input, init);
        if (!String(input).includes('/ai/parse/stream') || !response.body) return response;
        const body = response.body.pipeThrough(new TransformStream({
          transform(chunk, c) { marks.firstByte ??= performance.now(); c.enqueue(chunk); },
          flush() { marks.end = performance.now(); },
        }));
        return new Response(body, { status: response.status, headers: response.headers });
      };
      const list = document.querySelector('[data-testid=ai-messages]');
      const before = list.querySelectorAll('[data-testid=task-draft-editor]').length;
      const shown = new Promise((resolve) => {
        const observer = new MutationObserver(() => {
          if (list.querySelectorAll('[data-testid=task-draft-editor]').length > before) {
            observer.disconnect();
            resolve(performance.now());
          }
        });
        observer.observe(list, { childList: true, subtree: true });
      });
      const input = document.querySelector('[data-testid=ai-input]');
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, '明天下午三点开会 ' + args[0]);
      input.dispatchEvent(new Event('input', { bubbles: true }));
      await new Promise((r) => requestAnimationFrame(r));
      const t0 = performance.now();
      input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
      const drawn = await shown;
      window.fetch = realFetch;
      document.querySelector('[data-testid=ai-discard-draft]')?.click();
      return { firstByte: marks.firstByte - t0, end: marks.end - t0, drawn: drawn - t0 };`, i);
    if (i === 0) continue; // warm-up
    firstByte.push(t.firstByte);
    streamEnd.push(t.end);
    draftShown.push(t.drawn);
    afterEnd.push(t.drawn - t.end);
  }
  console.log(`assistant (${runs} messages, stand-in service on ${SERVICE_ORIGIN})`);
  console.log(`  send -> first streamed byte   ${summary(firstByte)}`);
  console.log(`  send -> stream ended          ${summary(streamEnd)}`);
  console.log(`  send -> draft shown           ${summary(draftShown)}`);
  console.log(`  stream ended -> draft shown   ${summary(afterEnd)}  (target <= 100 ms)`);
} finally {
  await app.stop();
  await service.stop();
}
