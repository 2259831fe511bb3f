// Two windows on one task, and changes that wait for the service: what one
// window changes is neither undone by another nor by a reload.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchApp, SERVICE_LISTEN, startService, tempHome } from './lib/app.mjs';
import { freePort, waitFor } from './lib/webdriver.mjs';
import { accountKeyOf, announceStoreChange, boardCards, localDay, pageToken, quickCapture, serviceCall, waitForCard } from './lib/board.mjs';
import { REFUSAL_MESSAGE, startProxy } from './lib/proxy.mjs';

let service;
let proxy;
let app;
let s;
let token;
let main;

// Past the proxy, straight to the service.
const call = (method, apiPath, body) => serviceCall(token, method, apiPath, body, service.origin);
const serviceTask = async (id) => (await call('GET', '/tasks?limit=500')).find((t) => t.id === id);
const pending = async () =>
  s.execute('const e = localStorage.getItem(arguments[0]); return e ? JSON.parse(e).state.pendingOperations ?? [] : [];', await accountKeyOf(s, 'quillet-desktop-store'));

async function createTask(title, hours) {
  await s.switchTo(main);
  const task = await call('POST', '/tasks', { title, dueDate: localDay(0, hours).toISOString() });
  await announceStoreChange(s);
  await waitForCard(s, task.id, (cards) => cards.length > 0, `card of ${title}`);
  return task;
}

async function openNote(id) {
  await s.switchTo(main);
  await s.run('await window.electronAPI.createStickyWindow(args[0]);', id);
  const handle = await s.switchToLabel(`sticky-${id}`);
  await waitFor(() => s.execute("return !!document.querySelector('[data-testid=sticky-title]');"), { message: `note ${id}` });
  return handle;
}

async function completeInNote(handle) {
  await s.switchTo(handle);
  await s.execute("document.querySelector('button[title=完成任务]').click();");
  await waitFor(async () => !(await s.windowHandles()).includes(handle), { message: 'the note closed', timeout: 15000 });
  await s.switchTo(main);
}

async function openEditor(id) {
  await s.switchTo(main);
  await s.click(await s.find(`[data-testid=task-card][data-task-id="${id}"] [data-testid=task-title]`));
  const handle = await s.switchToLabel('task-modal', 15000);
  await waitFor(() => s.execute("return document.querySelector('[data-testid=task-modal]')?.dataset.ready === 'true';"), { message: 'editor ready' });
  return handle;
}

async function saveEditor(handle) {
  await s.click(await s.find('[data-testid=task-modal-save]')).catch((e) => {
    if (!/no such window/.test(e.message)) throw e;
  });
  await waitFor(async () => !(await s.windowHandles()).includes(handle), { message: 'the editor closed', timeout: 15000 });
  await s.switchTo(main);
}

before(async () => {
  service = await startService({ listen: `127.0.0.1:${await freePort()}` });
  proxy = await startProxy({ listen: SERVICE_LISTEN, upstream: service.origin });
  app = await launchApp();
  s = app.session;
  await waitFor(() => s.execute("return !!document.querySelector('[data-testid=task-board]');"), { message: 'task board', timeout: 30000 });
  token = await pageToken(s);
  main = await s.windowHandle();
});
after(async () => {
  await app?.stop();
  await proxy?.stop();
  await service?.stop();
});

test('completed in its note while the editor is open, a task stays completed when the editor saves a description', async () => {
  const task = await createTask('两个窗口', 18);
  const editor = await openEditor(task.id);
  const note = await openNote(task.id);
  await completeInNote(note);
  await waitFor(async () => (await serviceTask(task.id)).taskState === 'done', { message: 'completed at the service' });

  await s.switchTo(editor);
  await s.type(await s.find('textarea[aria-label=描述]'), '编辑器里写的描述');
  await saveEditor(editor);
  const stored = await serviceTask(task.id);
  assert.equal(stored.description, '编辑器里写的描述');
  assert.equal(stored.taskState, 'done');
});

test('the note\'s 完成任务 on a task completed in the main window leaves it completed', async () => {
  const task = await createTask('主窗口完成', 19);
  const note = await openNote(task.id);
  await s.switchTo(main);
  await s.click(await s.find(`[data-task-id="${task.id}"] [role=checkbox]`));
  await waitFor(async () => (await serviceTask(task.id)).taskState === 'done', { message: 'completed at the service' });
  await completeInNote(note);
  await new Promise((r) => setTimeout(r, 1000));
  assert.equal((await serviceTask(task.id)).taskState, 'done');
  await waitForCard(s, task.id, (cards) => cards.length === 1 && cards[0].done, 'the card still done');
});

test('with changes waiting, a reload keeps them on the board', async () => {
  const kept = await createTask('等待完成', 20);
  const marker = await createTask('服务上改名前', 21);
  proxy.setMode('reads');
  assert.equal(await quickCapture(s, '等待中的新任务'), '✓ 已创建「等待中的新任务」');
  await s.click(await s.find(`[data-task-id="${kept.id}"] [role=checkbox]`));
  await waitFor(async () => (await pending()).length === 2, { message: 'two waiting changes' });

  // The service answers reads: a reload brings its state, older than the board's.
  await call('PATCH', `/tasks/${marker.id}`, { title: '服务上改名后' });
  await announceStoreChange(s);
  await waitForCard(s, marker.id, (cards) => cards[0]?.title === '服务上改名后', 'the reloaded board');
  const cards = await boardCards(s);
  assert.ok(cards.some((c) => c.title === '等待中的新任务'), 'the new task stays');
  assert.ok(cards.find((c) => c.id === kept.id)?.done, 'the completion stays');
  proxy.setMode('pass');
  await waitFor(async () => (await pending()).length === 0, { message: 'the empty queue', timeout: 40000 });
  assert.equal((await serviceTask(kept.id)).taskState, 'done');
});

test('a change made in the editor while the service cannot be reached is on the main board at once', async () => {
  const task = await createTask('离线改标题', 22);
  proxy.setMode('down');
  const editor = await openEditor(task.id);
  const title = await s.find('[data-testid=task-title-input]');
  await s.type(title, '\uE009a\uE009');
  await s.type(title, '离线改过的标题');
  await saveEditor(editor);
  await waitForCard(s, task.id, (cards) => cards.length === 1 && cards[0].title === '离线改过的标题', 'the new title on the board');
  proxy.setMode('pass');
  await waitFor(async () => (await serviceTask(task.id)).title === '离线改过的标题', { message: 'the title at the service', timeout: 40000 });
});

/**
 * Completes `task` while writes cannot reach the service, as if two replays
 * had been refused already, and lets the service refuse the next one: the
 * queue gives up on it. Then reloads the page.
 */
async function giveUpCompletion(task) {
  proxy.setMode('reads');
  await s.click(await s.find(`[data-task-id="${task.id}"] [role=checkbox]`));
  await waitFor(async () => (await pending()).length === 1, { message: 'the waiting completion' });
  await s.execute(`
    const entry = JSON.parse(localStorage.getItem(arguments[0]));
    entry.state.pendingOperations = entry.state.pendingOperations.map((op) => ({ ...op, retryCount: 2 }));
    localStorage.setItem(arguments[0], JSON.stringify(entry));`, await accountKeyOf(s, 'quillet-desktop-store'));
  proxy.setMode('refuse');
  await waitFor(async () => {
    const ops = await pending();
    return ops.length === 1 && ops[0].retryCount === 3 && ops[0].failure === REFUSAL_MESSAGE;
  }, { message: 'the completion given up on', timeout: 60000, interval: 250 });
  await s.execute('location.reload();');
  await waitFor(() => s.execute("return !!document.querySelector('[data-testid=task-board]');"), { message: 'the reloaded board', timeout: 30000 });
  await announceStoreChange(s);
}

const failedLines = () => s.execute("return Array.from(document.querySelectorAll('[data-testid=failed-changes] li')).map((li) => li.textContent);");
const clickButton = (text) => s.execute(
  "Array.from(document.querySelectorAll('button')).find((b) => b.textContent.trim() === arguments[0]).click();", text);

test('a change the queue gave up on stays on the board and in the bar after a reload, to retry or to drop', async () => {
  await s.switchTo(main);
  const retried = await createTask('被拒后重试', 7);
  await giveUpCompletion(retried);
  await waitFor(async () => (await failedLines()).join() === `完成任务「被拒后重试」：${REFUSAL_MESSAGE}`, { message: 'the failed change listed' });
  await waitForCard(s, retried.id, (cards) => cards.length === 1 && cards[0].done, 'the completion still on the board');
  assert.equal((await serviceTask(retried.id)).taskState, 'todo');
  proxy.setMode('pass');
  await clickButton('重试');
  await waitFor(async () => (await pending()).length === 0, { message: 'the retried change sent', timeout: 30000 });
  assert.equal((await serviceTask(retried.id)).taskState, 'done');
  await waitFor(async () => (await failedLines()).length === 0, { message: 'the bar cleared' });

  const dropped = await createTask('被拒后放弃', 6);
  await giveUpCompletion(dropped);
  await waitForCard(s, dropped.id, (cards) => cards.length === 1 && cards[0].done, 'the completion still on the board');
  proxy.setMode('pass');
  await clickButton('放弃');
  await clickButton('放弃更改');
  await waitFor(async () => (await pending()).length === 0, { message: 'the change dropped' });
  await waitForCard(s, dropped.id, (cards) => cards.length === 1 && !cards[0].done, 'the service\'s state on the board');
  assert.equal((await serviceTask(dropped.id)).taskState, 'todo');
});
