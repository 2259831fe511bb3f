// Two accounts and a guest on one machine, in the real program with the
// stand-in service: what one account keeps (tasks, notes, offline changes,
// the assistant's conversation) never reaches another; a sign-out made while
// the service is away keeps the account's offline changes for it; the guest's
// upload carries every field and its pinned note; a trashed task's note closes.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchApp, startService, stopServiceByPid, tempHome } from './lib/app.mjs';
import { announceStoreChange, boardCards, findByText, hoverCard, localDay, quickCapture, serviceCall, waitForCard } from './lib/board.mjs';
import {
  accountEntry,
  advanceClock,
  bodyText,
  pageAccessToken,
  pageUser,
  publicCall,
  serviceEmailLogin,
  signInByEmailCode,
  signOut,
} from './lib/account.mjs';
import { waitFor } from './lib/webdriver.mjs';

const home = tempHome();
const serviceData = tempHome('quillet-svc-');
const A = 'alpha-e2e@quillet.test';
const B = 'beta-e2e@quillet.test';
const C = 'gamma-e2e@quillet.test';
let service;
let app;
let s;
let main;

const DESKTOP = 'quillet-desktop-store';
const noteLabels = async () => (await s.windowLabels()).filter((l) => l.startsWith('sticky-'));
const titles = async () => (await boardCards(s)).map((c) => c.title);
const serviceTitles = async (token) => (await serviceCall(token, 'GET', '/tasks?limit=500')).map((t) => t.title).sort();

async function startTheService() {
  service = await startService({ dataDir: serviceData });
}

async function onBoard() {
  await s.switchTo(main);
  await s.execute("window.location.hash = '#/';");
  await waitFor(() => s.execute("return !!document.querySelector('[data-testid=task-board]');"), { message: 'task board', timeout: 20000 });
}

/** Signs in by e-mail code through the dialog; answers {user, token}. */
async function signIn(email) {
  await onBoard();
  await advanceClock(61); // past the wait between two codes to one address
  const user = await signInByEmailCode(s, email);
  return { user, token: await pageAccessToken(s) };
}

async function makeTask(token, fields) {
  return serviceCall(token, 'POST', '/tasks', { importance: 'medium', taskState: 'todo', isPinned: false, ...fields });
}

/** Pins `taskId` from the main window and moves its note to (x, y); waits until the place is saved for `accountId`. */
async function pinAt(taskId, accountId, x, y) {
  await s.switchTo(main);
  await s.run('await window.electronAPI.createStickyWindow(args[0]);', taskId);
  await s.switchToLabel(`sticky-${taskId}`);
  // Shown by its page once drawn: only a shown window reports its moves.
  await waitFor(async () => (await s.execute("return !!document.querySelector('[data-testid=sticky-title]');")) && s.shown(), { message: `note ${taskId}` });
  await s.setWindowRect({ x, y });
  await s.switchTo(main);
  await waitFor(async () => {
    const note = (await accountEntry(s, DESKTOP, accountId))?.stickyNotes?.[taskId];
    return note?.position?.x === x && note?.position?.y === y;
  }, { message: `the place of note ${taskId}` });
}

/** The place of the note of `taskId` once it shows `title`. */
async function noteRect(taskId, title) {
  await s.switchToLabel(`sticky-${taskId}`, 20000);
  await waitFor(() => s.execute("return document.querySelector('[data-testid=sticky-title]')?.textContent === arguments[0];", title), {
    message: `note ${taskId} showing ${title}`,
    timeout: 20000,
  });
  const rect = await s.windowRect();
  await s.switchTo(main);
  return { x: rect.x, y: rect.y, title };
}

async function openAssistant() {
  if (await s.execute("return !!document.querySelector('[data-testid=ai-side-panel]');")) return;
  await s.execute("document.querySelector('[data-testid=ai-edge-button]').click();");
  await waitFor(() => s.execute("return !!document.querySelector('[data-testid=ai-side-panel]');"), { message: 'the assistant panel' });
}

async function closeAssistant() {
  await s.execute("document.querySelector('[data-testid=ai-side-panel] button[aria-label=\"收起\"]')?.click();");
  await waitFor(async () => !(await s.execute("return !!document.querySelector('[data-testid=ai-side-panel]');")), { message: 'the panel closed' });
}

const conversation = () => s.execute("return Array.from(document.querySelectorAll('[data-testid=ai-message-text]')).map((e) => e.textContent);");

before(async () => {
  await startTheService();
  app = await launchApp({ home });
  s = app.session;
  main = await s.windowHandle();
  await waitFor(() => s.execute("return !!document.querySelector('[data-testid=task-board]');"), { message: 'task board', timeout: 20000 });
});
after(async () => {
  await app?.stop();
  await service?.stop();
});

test('a sign-out with the service away keeps A\'s offline changes and notes for A, and B sees nothing of A', async () => {
  const a = await signIn(A);
  const first = await makeTask(a.token, { title: 'A 的便签一', dueDate: localDay(1, 9).toISOString() });
  const second = await makeTask(a.token, { title: 'A 的便签二', dueDate: localDay(1, 10).toISOString() });
  await announceStoreChange(s);
  await waitForCard(s, second.id, (cards) => cards.length === 1, 'A\'s cards');
  await openAssistant();
  const input = await s.find('[data-testid=ai-input]');
  await s.type(input, 'A 的私人计划');
  await s.type(input, '\uE007');
  await waitFor(async () => (await conversation()).includes('A 的私人计划'), { message: 'A\'s message in the panel' });
  await closeAssistant();
  await pinAt(first.id, a.user.id, 400, 300);
  await pinAt(second.id, a.user.id, 760, 320);

  // Offline: two new tasks and one renamed (in its note).
  await stopServiceByPid(service);
  await onBoard();
  assert.match(await quickCapture(s, 'A 离线一 明天上午11点'), /已创建/);
  assert.match(await quickCapture(s, 'A 离线二 明天下午3点'), /已创建/);
  await s.switchToLabel(`sticky-${first.id}`);
  await s.click(await waitFor(() => s.find('[data-testid=sticky-title]'), { message: 'the note\'s title' }));
  const titleInput = await waitFor(() => s.find('[data-testid=sticky-title-input]'), { message: 'the note\'s title field' });
  // The field opens with its text selected: typing replaces it.
  await waitFor(() => s.execute("const i = document.querySelector('[data-testid=sticky-title-input]'); return i && i.selectionStart === 0 && i.selectionEnd === i.value.length;"), { message: 'the title selected' });
  await s.type(titleInput, 'A 改过的名字\uE007');
  await s.switchTo(main);
  await waitFor(async () => ((await accountEntry(s, DESKTOP, a.user.id))?.pendingOperations ?? []).length === 3, { message: 'A\'s three changes waiting' });

  await signOut(s);
  await waitFor(async () => (await noteLabels()).length === 0, { message: 'A\'s notes closed' });
  await waitFor(async () => !(await s.windowLabels()).includes('task-modal'), { message: 'no editor' });
  assert.deepEqual((await titles()).filter((t) => t.startsWith('A ')), []);

  await startTheService();
  const b = await signIn(B);
  assert.notEqual(b.user.id, a.user.id);
  // Give a wrong replay or upload time to happen before looking.
  await new Promise((r) => setTimeout(r, 3000));
  assert.deepEqual(await serviceTitles(b.token), []);
  await onBoard();
  assert.deepEqual((await titles()).filter((t) => t.startsWith('A ')), []);
  assert.deepEqual(await noteLabels(), []);
  assert.ok(!(await bodyText(s)).includes('A 的'));
  await openAssistant();
  assert.ok(!(await conversation()).includes('A 的私人计划'));
  await closeAssistant();

  // Signed out with the service there, B's session ends at the service.
  await signOut(s);
  assert.equal((await publicCall('GET', '/users/me', undefined, b.token)).status, 401);
  const again = await signIn(A);
  assert.equal(again.user.id, a.user.id);
  const expected = ['A 的便签二', 'A 改过的名字', 'A 离线一', 'A 离线二'].sort();
  await waitFor(async () => JSON.stringify(await serviceTitles(again.token)) === JSON.stringify(expected), {
    message: 'A\'s changes at the service',
    timeout: 40000,
    interval: 500,
  });
  await new Promise((r) => setTimeout(r, 3000));
  assert.deepEqual(await serviceTitles(again.token), expected, 'each change once');
  await advanceClock(61);
  assert.deepEqual(await serviceTitles((await serviceEmailLogin(B)).accessToken), []);
  assert.deepEqual(await noteRect(first.id, 'A 改过的名字'), { x: 400, y: 300, title: 'A 改过的名字' });
  assert.deepEqual(await noteRect(second.id, 'A 的便签二'), { x: 760, y: 320, title: 'A 的便签二' });
  await openAssistant();
  assert.ok((await conversation()).includes('A 的私人计划'));
});

test('a task moved to the trash closes its note', async () => {
  const { token, user } = { token: await pageAccessToken(s), user: await pageUser(s) };
  const task = await makeTask(token, { title: '将被删除的便签', dueDate: localDay(1, 15).toISOString() });
  await onBoard();
  await announceStoreChange(s);
  await waitForCard(s, task.id, (cards) => cards.length === 1, 'the card');
  await pinAt(task.id, user.id, 200, 500);
  await hoverCard(s, task.id);
  await s.click(await waitFor(() => s.find(`[data-task-id="${task.id}"] button[title="删除任务"]`), { message: 'delete button' }));
  await s.click(await findByText(s, '[role=dialog] button', '确定'));
  await waitFor(async () => !(await noteLabels()).includes(`sticky-${task.id}`), { message: 'the note closed' });
  assert.equal((await accountEntry(s, DESKTOP, user.id))?.stickyNotes?.[task.id], undefined);
  assert.ok((await serviceCall(token, 'GET', '/tasks/trash?limit=500')).some((t) => t.id === task.id));
});

test('the guest\'s upload carries rule, reminder, dependency, history and its pinned note', async () => {
  await onBoard();
  await signOut(s);
  const guest = await pageUser(s);
  assert.equal(guest.role, 'GUEST');
  const guestToken = await pageAccessToken(s);
  const start = localDay(1, 8);
  const weekday = (start.getDay() + 6) % 7;
  const before = await makeTask(guestToken, { title: '访客前置', dueDate: localDay(2, 9).toISOString() });
  const weekly = await makeTask(guestToken, {
    title: '访客每周',
    startDate: start.toISOString(),
    dueDate: localDay(1, 9).toISOString(),
    duration: 60,
    recurrenceRule: { freq: 'weekly', interval: 1, byweekday: [weekday] },
    tags: ['访客'],
    checklist: [{ id: 'c1', text: '第一步', checked: true, order: 0 }],
    importance: 'high',
  });
  await serviceCall(guestToken, 'POST', `/tasks/${weekly.id}/reminders`, { type: 'before_start', offsetMinutes: 15 });
  await serviceCall(guestToken, 'POST', `/tasks/${weekly.id}/dependencies`, { dependsOnId: before.id });
  const lastWeek = new Date(start);
  lastWeek.setDate(lastWeek.getDate() - 7);
  await serviceCall(guestToken, 'POST', `/tasks/${weekly.id}/complete-instance`, { scheduledDate: lastWeek.toISOString() });
  await onBoard();
  await announceStoreChange(s);
  await waitForCard(s, weekly.id, (cards) => cards.length >= 1, 'the weekly card');
  await pinAt(weekly.id, guest.id, 520, 260);

  const c = await signIn(C);
  const uploaded = await waitFor(async () => {
    const all = await serviceCall(c.token, 'GET', '/tasks?limit=500');
    return all.some((t) => t.title === '访客每周') && all.some((t) => t.title === '访客前置') ? all : null;
  }, { message: 'the guest\'s tasks in the account', timeout: 20000 });
  const task = uploaded.find((t) => t.title === '访客每周');
  const prerequisite = uploaded.find((t) => t.title === '访客前置');
  assert.deepEqual(task.recurrenceRule, weekly.recurrenceRule);
  assert.equal(task.startDate, weekly.startDate);
  assert.equal(task.dueDate, weekly.dueDate);
  assert.equal(task.duration, 60);
  assert.equal(task.importance, 'high');
  assert.deepEqual(task.tags, ['访客']);
  assert.deepEqual(task.checklist, weekly.checklist);
  // Reminders, dependencies and history follow once every task has its new id.
  await waitFor(async () => (await serviceCall(c.token, 'GET', `/tasks/${task.id}/history`)).length > 0, { message: 'the history in the account', timeout: 20000 });
  const reminders = await serviceCall(c.token, 'GET', `/tasks/${task.id}/reminders`);
  assert.deepEqual(reminders.map((r) => [r.type, r.offsetMinutes]), [['before_start', 15]]);
  const dependencies = await serviceCall(c.token, 'GET', `/tasks/${task.id}/dependencies`);
  assert.deepEqual(dependencies.map((d) => d.dependsOnId), [prerequisite.id]);
  const history = await serviceCall(c.token, 'GET', `/tasks/${task.id}/history`);
  assert.deepEqual(history.map((h) => [h.scheduledDate, h.skipped, h.completedAt !== null]), [[lastWeek.toISOString(), false, true]]);

  await waitFor(async () => (await noteLabels()).includes(`sticky-${task.id}`), { message: 'the note under the new id', timeout: 20000 });
  assert.ok(!(await noteLabels()).includes(`sticky-${weekly.id}`));
  assert.deepEqual(await noteRect(task.id, '访客每周'), { x: 520, y: 260, title: '访客每周' });
  const notes = (await accountEntry(s, DESKTOP, c.user.id))?.stickyNotes ?? {};
  assert.deepEqual(Object.keys(notes), [task.id]);
});
