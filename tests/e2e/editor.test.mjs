// The task editor window in the real program with the stand-in service:
// creating with Ctrl+N and "+ 新建任务", editing from a card across a restart,
// reminders that are kept, a refused save, subtasks and dependencies.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { launchApp, startService, tempHome, SERVICE_ORIGIN } from './lib/app.mjs';
import { waitFor } from './lib/webdriver.mjs';
import {
  announceStoreChange,
  boardCards,
  findByText,
  localDay,
  pageToken,
  serviceCall,
  waitForCard,
  waitForLocalStorageOnDisk,
} from './lib/board.mjs';

const home = tempHome();
let service;
let app;
let s;
let token;
let mainHandle;

const api = (method, apiPath, body) => serviceCall(token, method, apiPath, body);
const serviceTasks = () => api('GET', '/tasks?limit=500');
const serviceTask = async (id) => (await serviceTasks()).find((t) => t.id === id);
const ENTER = '\uE007';
const SELECT_ALL = '\uE009a\uE009';

async function openBoard() {
  await waitFor(() => s.execute("return !!document.querySelector('[data-testid=task-board]');"), { message: 'task board', timeout: 20000 });
  token = await pageToken(s);
  mainHandle = await s.windowHandle();
}

async function createTask(fields) {
  await s.switchTo(mainHandle);
  const task = await api('POST', '/tasks', { importance: 'medium', taskState: 'todo', isPinned: false, ...fields });
  await announceStoreChange(s);
  await waitForCard(s, task.id, (cards) => cards.length > 0, `card of ${fields.title}`);
  return task;
}

/** Switches to the editor window once its form is ready. */
async function editorWindow() {
  const handle = await s.switchToLabel('task-modal', 15000);
  await waitFor(() => s.execute("return document.querySelector('[data-testid=task-modal]')?.dataset.ready === 'true';"), { message: 'editor form ready' });
  return handle;
}

async function openEditorOn(taskId) {
  await s.switchTo(mainHandle);
  await s.click(await s.find(`[data-testid=task-card][data-task-id="${taskId}"] [data-testid=task-title]`));
  return editorWindow();
}

/** Waits until the editor window has gone, then goes back to the main window. */
async function editorClosed(handle) {
  await waitFor(async () => !(await s.windowHandles()).includes(handle), { message: 'the editor window closed', timeout: 15000 });
  await s.switchTo(mainHandle);
  // The main window has cleared its editor flags before the next editor is asked for.
  await waitFor(() => s.execute("return !document.querySelector('[data-testid=task-modal]');"), { message: 'main window' });
}

async function clickText(css, text) {
  await s.click(await findByText(s, css, text));
}

/** Clicks a button that closes the editor, then waits for the window to go (the click may outlive it). */
async function clickAndClose(el, handle) {
  await s.click(el).catch((e) => {
    if (!/no such window/.test(e.message)) throw e;
  });
  await editorClosed(handle);
}

async function setField(el, value) {
  await s.type(el, SELECT_ALL);
  await s.type(el, value + ENTER);
}

before(async () => {
  service = await startService();
  app = await launchApp({ home });
  s = app.session;
  await openBoard();
});
after(async () => {
  await app?.stop();
  await service?.stop();
});

test('Ctrl+N, 明天下午3点开会, save: the service holds 开会 from 15:00 to 16:00 and the card shows in 明天', async () => {
  execFileSync('xdotool', ['key', 'ctrl+n']);
  const handle = await editorWindow();
  const title = await s.find('[data-testid=task-title-input]');
  await waitFor(() => s.execute("return document.activeElement?.dataset.testid === 'task-title-input';"), { message: 'the title focused' });
  await s.type(title, '明天下午3点开会');
  const hint = await waitFor(() => s.execute("return document.querySelector('[data-testid=time-hint]')?.textContent;"), { message: 'hint' });
  assert.match(hint, /^识别到时间：\d{4}-\d{2}-\d{2} 15:00$/);
  await clickAndClose(await s.find('[data-testid=task-modal-save]'), handle);

  const created = (await serviceTasks()).filter((t) => t.title === '开会');
  assert.equal(created.length, 1);
  assert.equal(created[0].startDate, localDay(1, 15).toISOString());
  assert.equal(created[0].dueDate, localDay(1, 16).toISOString());
  assert.equal(created[0].duration, 60);
  await waitForCard(s, created[0].id, (cards) => cards.length === 1 && cards[0].column === 'tomorrow', '开会 in 明天');
});

test('a card edited for importance, list and deadline shows the change on the board and keeps it after a restart', async () => {
  const list = await api('POST', '/task-lists', { name: '工作', color: '#22C55E' });
  const task = await createTask({ title: '整理发票', dueDate: localDay(0, 18).toISOString() });
  await waitForCard(s, task.id, (cards) => cards.length === 1 && cards[0].column === 'today', '整理发票 in 今天');

  const handle = await openEditorOn(task.id);
  await clickText('button', '高重要度');
  await clickText('button', '工作');
  await setField(await s.find('[data-testid=due-input]'), fmt(localDay(1, 20)));
  await clickAndClose(await s.find('[data-testid=task-modal-save]'), handle);

  const due = localDay(1, 20).toISOString();
  const stored = await serviceTask(task.id);
  assert.deepEqual([stored.importance, stored.listId, stored.dueDate], ['high', list.id, due]);
  await waitForCard(s, task.id, (cards) => cards.length === 1 && cards[0].column === 'tomorrow' && cards[0].time === '20:00', '整理发票 in 明天 at 20:00');

  await waitForLocalStorageOnDisk(app, token);
  await app.stop();
  app = await launchApp({ home });
  s = app.session;
  await openBoard();
  await waitForCard(s, task.id, (cards) => cards.length === 1 && cards[0].column === 'tomorrow', '整理发票 in 明天 after the restart');
  const again = await serviceTask(task.id);
  assert.deepEqual([again.importance, again.listId, again.dueDate], ['high', list.id, due]);
});

test('an editor opened after another has closed shows in the window prepared meanwhile, on its own task, and saves it', async () => {
  const first = await createTask({ title: '准备周会材料', dueDate: localDay(0, 17).toISOString() });
  const second = await createTask({ title: '回复客户邮件', dueDate: localDay(0, 19).toISOString() });
  let handle = await openEditorOn(first.id);
  assert.equal(await s.execute("return document.querySelector('[data-testid=task-title-input]').value;"), '准备周会材料');
  await clickAndClose(await findByText(s, 'button', '取消'), handle);

  // Another editor waits, hidden, and counts as none.
  await s.switchToLabel('task-modal-prepared', 20000);
  await waitFor(() => s.execute("return typeof window.__quilletTakeEditor === 'function';"), { message: 'the prepared editor ready', timeout: 20000 });
  await s.switchTo(mainHandle);
  assert.equal(await s.invoke('check_task_modal_exists'), false);
  assert.equal(await s.invoke('focus_task_modal_window'), false);

  // The theme switched while it waits: it shows the one switched to.
  const dark = () => s.execute("return document.documentElement.classList.contains('dark');");
  const wasDark = await dark();
  await s.invoke('plugin:event|emit', { event: 'theme:toggle', payload: null });
  await waitFor(async () => (await dark()) !== wasDark, { message: 'main theme switched' });

  handle = await openEditorOn(second.id);
  assert.equal(await s.execute("return performance.getEntriesByName('task-modal:taken').length;"), 1, 'the prepared window took it');
  assert.ok(await s.shown());
  assert.equal(await dark(), !wasDark);
  // Once shown it hears what every window hears: the theme switched back.
  await s.invoke('plugin:event|emit', { event: 'theme:toggle', payload: null });
  await waitFor(async () => (await dark()) === wasDark, { message: 'the editor following the theme' });
  assert.equal(await s.execute("return document.querySelector('[data-testid=task-title-input]').value;"), '回复客户邮件');
  assert.ok(await findByText(s, 'h2', '编辑任务'));
  const title = await s.find('[data-testid=task-title-input]');
  await s.type(title, SELECT_ALL);
  await s.type(title, '回复客户邮件并抄送');
  await s.switchTo(mainHandle);
  assert.equal(await s.invoke('check_task_modal_exists'), true);
  await s.switchTo(handle);
  await clickAndClose(await s.find('[data-testid=task-modal-save]'), handle);

  assert.equal((await serviceTask(second.id)).title, '回复客户邮件并抄送');
  assert.equal((await serviceTask(first.id)).title, '准备周会材料');
  await waitFor(() => s.execute(`return document.querySelector('[data-testid=task-card][data-task-id="${second.id}"] [data-testid=task-title]')?.textContent;`).then((t) => t === '回复客户邮件并抄送'), { message: 'the card renamed' });
});

/** Local "YYYY-MM-DD HH:MM" as the date field takes it. */
function fmt(d) {
  const p = (n) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())} ${p(d.getHours())}:${p(d.getMinutes())}`;
}

async function clock(body) {
  const res = await fetch(`${SERVICE_ORIGIN}/test/clock`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
  return (await res.json()).data;
}

test('editing only the description keeps a fired reminder and the title\'s date phrase; nothing fires again', async () => {
  const start = new Date(Date.now() + 30 * 60_000);
  start.setSeconds(0, 0);
  const task = await createTask({ title: '周五前提交报告', startDate: start.toISOString(), dueDate: new Date(start.getTime() + 3_600_000).toISOString(), duration: 60 });
  const reminder = await api('POST', `/tasks/${task.id}/reminders`, { type: 'before_start', offsetMinutes: 15 });
  assert.equal((await clock({ advanceSeconds: 16 * 60 })).firedReminders, 1);
  const notifications = async () => (await api('GET', '/notifications?limit=200')).notifications.filter((n) => n.taskId === task.id || /周五前提交报告/.test(n.body));
  assert.equal((await notifications()).length, 1);

  const handle = await openEditorOn(task.id);
  assert.equal(await s.execute("return document.querySelectorAll('[data-testid=reminder-row]').length;"), 1);
  await s.type(await s.find('textarea[aria-label=描述]'), '附上第三季度的数据');
  await clickAndClose(await s.find('[data-testid=task-modal-save]'), handle);

  const stored = await serviceTask(task.id);
  assert.equal(stored.title, '周五前提交报告');
  assert.equal(stored.description, '附上第三季度的数据');
  const reminders = await api('GET', `/tasks/${task.id}/reminders`);
  assert.deepEqual(reminders.map((r) => r.id), [reminder.id]);
  assert.ok(reminders[0].triggeredAt);
  assert.equal((await clock({ advanceSeconds: 60 })).firedReminders, 0);
  assert.equal((await notifications()).length, 1);
  await clock({ reset: true });
});

test('a save whose reminder the service refuses, then a second save: one task with its reminder', async () => {
  await s.switchTo(mainHandle);
  await clickText('button', '新建任务');
  const handle = await editorWindow();
  await s.type(await s.find('[data-testid=task-title-input]'), '交季度总结');
  await clickText('button', '+ 添加提醒');
  const minutes = await s.find('input[aria-label=提前分钟数]');
  await setField(minutes, '999999');
  await s.click(await s.find('[data-testid=task-modal-save]'));
  const error = await waitFor(() => s.execute("return document.querySelector('[data-testid=task-modal-error]')?.textContent;"), { message: 'the error bar' });
  assert.match(error, /提前分钟数/);

  await setField(minutes, '30');
  await clickAndClose(await s.find('[data-testid=task-modal-save]'), handle);
  const created = (await serviceTasks()).filter((t) => t.title === '交季度总结');
  assert.equal(created.length, 1);
  const reminders = await api('GET', `/tasks/${created[0].id}/reminders`);
  assert.deepEqual(reminders.map((r) => [r.type, r.offsetMinutes]), [['before_start', 30]]);
});

test('subtasks added and ticked stay after 取消; a subtask\'s title opens it with the path back to the parent', async () => {
  const parent = await createTask({ title: '筹备年会', dueDate: localDay(3, 18).toISOString() });
  let handle = await openEditorOn(parent.id);
  const entry = await s.find('input[placeholder="添加子任务..."]');
  for (const title of ['订场地', '发邀请']) {
    await s.type(entry, title + ENTER);
    await waitFor(async () => (await s.execute("return document.querySelector('[data-testid=subtask-section]').textContent;")).includes(title), { message: title });
  }
  const section = () => s.execute("return document.querySelector('[data-testid=subtask-section]').textContent;");
  assert.match(await section(), /子任务 \(2\)/);
  await s.click(await s.find('[data-testid=subtask-row] input[type=checkbox]'));
  await waitFor(async () => (await section()).includes('1/2 完成'), { message: 'one done' });
  await clickAndClose(await findByText(s, 'button', '取消'), handle);

  const subtasks = (await serviceTasks()).filter((t) => t.parentId === parent.id);
  assert.deepEqual(subtasks.map((t) => [t.title, t.taskState]).sort(), [['发邀请', 'todo'], ['订场地', 'done']]);

  handle = await openEditorOn(parent.id);
  await clickText('[data-testid=subtask-row] button', '发邀请');
  const path = await waitFor(() => s.execute("return document.querySelector('[data-testid=task-path]')?.textContent;"), { message: 'the path' });
  assert.equal(path, '📁筹备年会/发邀请');
  assert.equal(await s.execute("return document.querySelector('[data-testid=task-title-input]').value;"), '发邀请');
  await s.click(await s.find('[data-testid=task-path] button[title=点击查看父任务]'));
  await waitFor(async () => (await s.execute("return document.querySelector('[data-testid=task-title-input]').value;")) === '筹备年会', { message: 'back to the parent' });
  await clickAndClose(await findByText(s, 'button', '取消'), handle);
});

test('a dependency is added and removed; a cycle shows the service\'s message', async () => {
  const a = await createTask({ title: '写测试计划' });
  const b = await createTask({ title: '评审测试计划' });
  let handle = await openEditorOn(a.id);
  const addDependency = async (title) => {
    await s.type(await s.find('input[placeholder="搜索任务..."]'), title);
    await clickText('[data-testid=dependency-candidates] button', title);
    await clickText('[data-testid=dependency-picker] button', '添加');
  };
  await addDependency('评审测试计划');
  await waitFor(async () => (await s.execute("return document.querySelectorAll('[data-testid=dependency-row]').length;")) === 1, { message: 'the dependency row' });
  assert.deepEqual((await api('GET', `/tasks/${a.id}/dependencies`)).map((d) => d.dependsOnId), [b.id]);
  await s.click(await s.find('[data-testid=dependency-row] button'));
  await waitFor(async () => (await s.execute("return document.querySelectorAll('[data-testid=dependency-row]').length;")) === 0, { message: 'the row removed' });
  assert.deepEqual(await api('GET', `/tasks/${a.id}/dependencies`), []);
  await clickAndClose(await findByText(s, 'button', '取消'), handle);

  await api('POST', `/tasks/${b.id}/dependencies`, { dependsOnId: a.id });
  handle = await openEditorOn(a.id);
  await addDependency('评审测试计划');
  const message = await waitFor(() => s.execute("return document.querySelector('[data-testid=dependency-picker] [role=alert]')?.textContent;"), { message: 'the cycle message' });
  assert.equal(message, '不能添加该依赖：会形成循环依赖');
  assert.deepEqual(await api('GET', `/tasks/${a.id}/dependencies`), []);
  await clickAndClose(await findByText(s, 'button', '取消'), handle);
  assert.ok((await boardCards(s)).some((c) => c.id === a.id));
});
