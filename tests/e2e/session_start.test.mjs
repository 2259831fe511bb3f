// The session check at start-up, in the real program with the stand-in
// service: an account's pinned note comes back only for a session the
// service still accepts, or while the service cannot be reached; a session it
// refuses asks for a sign-in once and the account's note never opens.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { launchApp, startService, stopServiceByPid, tempHome } from './lib/app.mjs';
import { announceStoreChange, serviceCall, waitForCard, waitForLocalStorageOnDisk } from './lib/board.mjs';
import { advanceClock, dialogOpen, guestBanner, pageAccessToken, pageUser, signInByEmailCode } from './lib/account.mjs';
import { waitFor } from './lib/webdriver.mjs';

const home = tempHome();
const serviceData = tempHome('quillet-svc-');
const EMAIL = 'session-start@quillet.test';
const TITLE = '启动时的便签';
const EXPIRED = '登录已过期，请重新登录';
const logPath = path.join(home, 'data', 'com.quillet.app', 'quillet-debug.log');
const logLines = () => (fs.existsSync(logPath) ? fs.readFileSync(logPath, 'utf8').split('\n').filter(Boolean) : []);
let service;
let app;
let account;
let taskId;

async function start() {
  app = await launchApp({ home });
  await waitFor(() => app.session.execute("return !!document.querySelector('[data-testid=task-board]');"), {
    message: 'the board',
    timeout: 20000,
  });
  return app.session;
}

async function stop() {
  await app?.stop();
  app = null;
}

/** The note's window for the task, drawn with its title. */
async function noteTitle(s) {
  const main = await s.windowHandle();
  await s.switchToLabel(`sticky-${taskId}`, 20000);
  const title = await waitFor(
    () => s.execute("return document.querySelector('[data-testid=sticky-title]')?.textContent || null;"),
    { message: 'the note title', timeout: 20000 },
  );
  await s.switchTo(main);
  return title;
}

before(async () => {
  service = await startService({ dataDir: serviceData });
  const s = await start();
  await waitFor(() => guestBanner(s), { message: 'guest start', timeout: 20000 });
  account = await signInByEmailCode(s, EMAIL);
  taskId = (await serviceCall(await pageAccessToken(s), 'POST', '/tasks', { title: TITLE })).id;
  await announceStoreChange(s);
  await waitForCard(s, taskId, (cards) => cards.length === 1, 'the task on the board');
  await s.run('await window.electronAPI.createStickyWindow(args[0]);', taskId);
  assert.equal(await noteTitle(s), TITLE);
  await waitForLocalStorageOnDisk(app, taskId);
  await stop();
});
after(async () => {
  await stop();
  await service?.stop();
});

test('the start\'s session check decides whether the account\'s note comes back', async (t) => {
  await t.test('a session the service accepts: the note reopens with its task, for the same account', async () => {
    const s = await start();
    assert.equal(await noteTitle(s), TITLE);
    assert.equal((await pageUser(s)).id, account.id);
    assert.equal(await dialogOpen(s), false);
    await stop();
  });

  await t.test('the service gone: the note reopens, the account is kept, no sign-in is asked', async () => {
    await stopServiceByPid(service);
    try {
      const s = await start();
      assert.equal(await noteTitle(s), TITLE);
      assert.equal((await pageUser(s)).id, account.id);
      assert.equal(await dialogOpen(s), false);
      await stop();
    } finally {
      service = await startService({ dataDir: serviceData });
    }
  });

  await t.test('a session the service refuses: one sign-in request, a guest, and the note never opens', async () => {
    await advanceClock(31 * 24 * 3600); // past both tokens
    const earlier = logLines().length;
    const s = await start();
    await waitFor(() => dialogOpen(s), { message: 'the sign-in dialog', timeout: 20000 });
    await waitFor(() => guestBanner(s), { message: 'the guest that follows', timeout: 20000 });
    const user = await pageUser(s);
    assert.equal(user.role, 'GUEST');
    assert.notEqual(user.id, account.id);
    const toasts = await s.execute(
      "return Array.from(document.querySelectorAll('[role=alert]')).filter((e) => e.textContent.trim() === arguments[0]).length;",
      EXPIRED,
    );
    assert.equal(toasts, 1);
    assert.ok(!(await s.windowLabels()).includes(`sticky-${taskId}`));
    const asked = logLines().slice(earlier).filter((l) => l.includes(`create_sticky_window START task_id=${taskId}`));
    assert.deepEqual(asked, []);
    await stop();
  });
});
