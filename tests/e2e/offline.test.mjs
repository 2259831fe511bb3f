// Working without the service: changes made while it is stopped show at once,
// wait in the offline queue (with a visible count) and reach the service once
// it is back, exactly once, even with sticky notes open and across a restart.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchApp, startService, stopServiceByPid as stopByPid, tempHome } from './lib/app.mjs';
import { waitFor } from './lib/webdriver.mjs';
import {
  accountKeyOf,
  announceStoreChange,
  boardCards,
  localDay,
  pageToken,
  quickCapture,
  serviceCall,
  waitForCard,
  waitForLocalStorageOnDisk,
} from './lib/board.mjs';

const home = tempHome();
const serviceData = tempHome('quillet-svc-');
let service;
let app;
let s;
let token;

const api = (method, apiPath, body) => serviceCall(token, method, apiPath, body);
const serviceTasks = () => api('GET', '/tasks?limit=500');
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;

const stopServiceByPid = () => stopByPid(service);

const restartService = async () => {
  service = await startService({ dataDir: serviceData });
};

const pending = async () =>
  s.execute('const e = localStorage.getItem(arguments[0]); return e ? JSON.parse(e).state.pendingOperations ?? [] : [];', await accountKeyOf(s, 'quillet-desktop-store'));
const pendingText = () => s.execute("return document.querySelector('[data-testid=pending-changes]')?.textContent ?? null;");

async function openBoard() {
  await waitFor(() => s.execute("return !!document.querySelector('[data-testid=task-board]');"), { message: 'task board', timeout: 20000 });
  token = await pageToken(s);
}

async function createTask(fields) {
  const task = await api('POST', '/tasks', { importance: 'medium', taskState: 'todo', isPinned: false, ...fields });
  await announceStoreChange(s);
  await waitForCard(s, task.id, (cards) => cards.length > 0, `card of ${fields.title}`);
  return task;
}

/** Waits (up to 35 s, past one 30 s replay period) until the service holds what `check` wants. */
function waitForService(check, message) {
  return waitFor(async () => check(await serviceTasks()), { message, timeout: 35000, interval: 500 });
}

before(async () => {
  await restartService();
  app = await launchApp({ home });
  s = app.session;
  await openBoard();
});
after(async () => {
  await app?.stop();
  await service?.stop();
});

test('changes made with the service stopped show at once, wait, and reach the service once it is back', async () => {
  const other = await createTask({ title: '交水费', dueDate: localDay(0, 18).toISOString() });
  await stopServiceByPid();

  assert.equal(await quickCapture(s, '明天上午9点离线会议'), '✓ 已创建「离线会议」');
  const localCard = await waitFor(async () => (await boardCards(s)).find((c) => c.title === '离线会议'), { message: 'the new card' });
  assert.match(localCard.id, UUID);
  await s.click(await s.find(`[data-task-id="${other.id}"] [role=checkbox]`));
  await waitForCard(s, other.id, (cards) => cards.length === 1 && cards[0].done, 'the completed card');

  const queued = await pending();
  assert.deepEqual(queued.map((op) => [op.method, op.path]), [['POST', '/tasks'], ['PATCH', `/tasks/${other.id}`]]);
  assert.equal(await pendingText(), '2 项更改等待同步');

  await restartService();
  const tasks = await waitForService((all) => {
    const created = all.filter((t) => t.title === '离线会议');
    const done = all.find((t) => t.id === other.id)?.taskState === 'done';
    return created.length >= 1 && done ? all : null;
  }, 'the queued changes at the service');
  const created = tasks.filter((t) => t.title === '离线会议');
  assert.equal(created.length, 1);
  assert.equal(created[0].startDate, localDay(1, 9).toISOString());

  await waitFor(async () => (await pending()).length === 0, { message: 'the empty queue' });
  await waitForCard(s, created[0].id, (cards) => cards.length === 1, 'the card with the service\'s id');
  assert.ok(!(await boardCards(s)).some((c) => c.id === localCard.id));
  await waitFor(async () => (await pendingText()) === null, { message: 'the count gone' });
});

test('with two sticky notes open, a task created offline is still one task at the service', async () => {
  const a = await createTask({ title: '便签一', dueDate: localDay(0, 20).toISOString() });
  const b = await createTask({ title: '便签二', dueDate: localDay(0, 21).toISOString() });
  const main = await s.windowHandle();
  await s.run('await window.electronAPI.createStickyWindow(args[0]); await window.electronAPI.createStickyWindow(args[1]);', a.id, b.id);
  for (const id of [a.id, b.id]) {
    await s.switchToLabel(`sticky-${id}`);
    await waitFor(() => s.execute("return !!document.querySelector('[data-testid=sticky-title]');"), { message: `note ${id}` });
  }
  await s.switchTo(main);

  await stopServiceByPid();
  assert.equal(await quickCapture(s, '便签旁的离线任务'), '✓ 已创建「便签旁的离线任务」');
  assert.equal((await pending()).length, 1);
  await restartService();

  await waitForService((all) => all.some((t) => t.title === '便签旁的离线任务'), 'the task at the service');
  await waitFor(async () => (await pending()).length === 0, { message: 'the empty queue' });
  // Give the notes' windows time to send it too, if they wrongly replayed.
  await new Promise((r) => setTimeout(r, 3000));
  assert.equal((await serviceTasks()).filter((t) => t.title === '便签旁的离线任务').length, 1);

  await s.run('await window.electronAPI.closeStickyWindow(args[0]); await window.electronAPI.closeStickyWindow(args[1]);', a.id, b.id);
});

test('a change queued before quitting reaches the service at the next start', async () => {
  const task = await createTask({ title: '重启前完成', dueDate: localDay(0, 17).toISOString() });
  await stopServiceByPid();
  await s.click(await s.find(`[data-task-id="${task.id}"] [role=checkbox]`));
  await waitFor(async () => (await pending()).some((op) => op.path === `/tasks/${task.id}`), { message: 'the queued completion' });
  await waitForLocalStorageOnDisk(app, `/tasks/${task.id}`);
  await app.stop();

  await restartService();
  app = await launchApp({ home });
  s = app.session;
  await openBoard();
  await waitForService((all) => all.find((t) => t.id === task.id)?.taskState === 'done', 'the completion at the service');
  await waitFor(async () => (await pending()).length === 0, { message: 'the empty queue' });
});
