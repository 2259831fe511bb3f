// Every change lands exactly once: creates whose answers are lost after the
// service committed them (a dropped connection, the program killed during the
// replay) are not made twice when the queue sends them again.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchApp, SERVICE_LISTEN, startService, tempHome } from './lib/app.mjs';
import { freePort, waitFor } from './lib/webdriver.mjs';
import { accountKeyOf, pageToken, quickCapture, serviceCall, waitForLocalStorageOnDisk } from './lib/board.mjs';
import { startProxy } from './lib/proxy.mjs';

const home = tempHome();
let service;
let proxy;
let app;
let s;
let token;

// Past the proxy, straight to the service.
const serviceTitles = async () => (await serviceCall(token, 'GET', '/tasks?limit=1000', undefined, service.origin)).map((t) => t.title);
const pending = async () =>
  s.execute('const e = localStorage.getItem(arguments[0]); return e ? JSON.parse(e).state.pendingOperations ?? [] : [];', await accountKeyOf(s, 'quillet-desktop-store'));

async function openBoard() {
  await waitFor(() => s.execute("return !!document.querySelector('[data-testid=task-board]');"), { message: 'task board', timeout: 30000 });
  token = await pageToken(s);
}

async function queueCreates(titles) {
  proxy.setMode('down');
  for (const title of titles) assert.equal(await quickCapture(s, title), `✓ 已创建「${title}」`);
  await waitFor(async () => (await pending()).length === titles.length, { message: `${titles.length} queued creates` });
}

function countOf(titles, all) {
  return titles.map((t) => all.filter((x) => x === t).length);
}

before(async () => {
  service = await startService({ listen: `127.0.0.1:${await freePort()}` });
  proxy = await startProxy({ listen: SERVICE_LISTEN, upstream: service.origin });
  app = await launchApp({ home });
  s = app.session;
  await openBoard();
});
after(async () => {
  await app?.stop().catch(() => undefined);
  await proxy?.stop();
  await service?.stop();
});

test('60 creates queued offline reach the service once each, though the first answer of every one is dropped', async () => {
  const titles = Array.from({ length: 60 }, (_, i) => `离线任务${i + 1}`);
  await queueCreates(titles);
  proxy.setMode('drop');
  await waitFor(async () => (await pending()).length === 0, { message: 'the empty queue', timeout: 240000, interval: 1000 });
  assert.equal(proxy.state.dropped, 60);
  assert.deepEqual(countOf(titles, await serviceTitles()), titles.map(() => 1));
  proxy.setMode('pass');
});

test('the program killed by its pid while a replayed create is answered: each change still lands once (10 rounds)', async () => {
  for (let round = 1; round <= 10; round++) {
    const titles = [1, 2, 3].map((i) => `第${round}轮${i}`);
    await queueCreates(titles);
    await waitForLocalStorageOnDisk(app, titles[2]);
    const pid = app.pid();
    const killed = new Promise((resolve) => {
      proxy.state.onDrop = () => {
        proxy.state.onDrop = null;
        process.kill(pid, 'SIGKILL');
        resolve();
      };
    });
    proxy.setMode('drop');
    await killed;
    proxy.setMode('pass');
    await app.stop().catch(() => undefined);

    app = await launchApp({ home });
    s = app.session;
    await openBoard();
    await waitFor(async () => (await pending()).length === 0, { message: `round ${round}: the empty queue`, timeout: 60000, interval: 500 });
    assert.deepEqual(countOf(titles, await serviceTitles()), [1, 1, 1], `round ${round}`);
  }
});
