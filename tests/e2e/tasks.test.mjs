// Tasks on the board and on the desktop, in the real program with the stand-in
// service: quick capture, drag and drop across a restart, a pinned note that
// edits and completes its task, a daily task's occurrences, and a board that
// keeps its tasks when the service is gone.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchApp, SERVICE_ORIGIN, startService, tempHome } from './lib/app.mjs';
import { waitFor } from './lib/webdriver.mjs';
import {
  announceStoreChange,
  boardCards,
  dismissAiGuide,
  dragCard,
  findByText,
  hoverCard,
  localDay,
  pageToken,
  quickCapture,
  serviceCall,
  waitForCard,
  waitForLocalStorageOnDisk,
} from './lib/board.mjs';

const home = tempHome();
let service;
let app;
let s;
let token;

const api = (method, apiPath, body) => serviceCall(token, method, apiPath, body);
const serviceTask = async (id) => (await api('GET', '/tasks?limit=500')).find((t) => t.id === id);

/** Waits for an alert (the sync banner, a notice or a toast) whose text matches `pattern`. */
function waitForAlert(pattern, message) {
  return waitFor(async () => {
    const texts = await s.execute("return Array.from(document.querySelectorAll('[role=alert]')).map((e) => e.textContent);");
    const hit = texts.find((t) => pattern.test(t));
    if (!hit) throw new Error(`alerts shown: ${JSON.stringify(texts)}`);
    return hit;
  }, { message, timeout: 15000 });
}

async function openBoard() {
  await waitFor(() => s.execute("return !!document.querySelector('[data-testid=task-board]');"), { message: 'task board', timeout: 20000 });
  await dismissAiGuide(s);
  token = await pageToken(s);
}

/** Creates a task at the service as the page's user and waits for its card. */
async function createTask(fields) {
  const task = await api('POST', '/tasks', { importance: 'medium', taskState: 'todo', isPinned: false, ...fields });
  await announceStoreChange(s);
  await waitForCard(s, task.id, (cards) => cards.length > 0, `card of ${fields.title}`);
  return task;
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

test('quick capture turns 明天下午3点开会 into 开会 in 明天 at 15:00', async () => {
  const feedback = await quickCapture(s, '明天下午3点开会');
  assert.equal(feedback, '✓ 已创建「开会」');

  const card = await waitFor(async () => (await boardCards(s)).find((c) => c.title === '开会'), { message: 'card 开会' });
  assert.equal(card.column, 'tomorrow');
  assert.equal(card.time, '15:00 开始');
  const stored = await serviceTask(card.id);
  assert.equal(stored.startDate, localDay(1, 15).toISOString());
  assert.equal(stored.dueDate, null);
});

test('a card dragged from 今天 to 明天 gets tomorrow\'s date and keeps it after a restart', async () => {
  const task = await createTask({ title: '写周报', dueDate: localDay(0, 18).toISOString() });
  await waitForCard(s, task.id, (cards) => cards.length === 1 && cards[0].column === 'today', '写周报 in 今天');

  await dragCard(s, task.id, 'today', 'tomorrow');
  await waitForCard(s, task.id, (cards) => cards.length === 1 && cards[0].column === 'tomorrow', '写周报 in 明天');
  const due = localDay(1, 18).toISOString();
  await waitFor(async () => (await serviceTask(task.id)).dueDate === due, { message: 'the new due date at the service' });

  await waitForLocalStorageOnDisk(app, token);
  await app.stop();
  app = await launchApp({ home });
  s = app.session;
  await openBoard();
  const cards = await waitForCard(s, task.id, (c) => c.length === 1 && c[0].column === 'tomorrow', '写周报 in 明天 after the restart');
  assert.equal(cards[0].time, '18:00');
  assert.equal((await serviceTask(task.id)).dueDate, due);
});

// Pinning, editing and completing share one task and its note.
let pinned;
let mainHandle;
let noteHandle;

test('pinning a card opens its sticky note showing the task', async () => {
  pinned = await createTask({ title: '买牛奶', dueDate: localDay(0, 20, 30).toISOString() });
  mainHandle = await s.windowHandle();

  await hoverCard(s, pinned.id);
  const pin = await waitFor(() => s.find(`[data-task-id="${pinned.id}"] button[title="贴到桌面"]`), { message: 'pin button' });
  await s.click(pin);

  noteHandle = await s.switchToLabel(`sticky-${pinned.id}`);
  await waitFor(() => s.shown(), { message: 'the note shown' });
  const title = await waitFor(() => s.execute("return document.querySelector('[data-testid=sticky-title]')?.textContent;"), { message: 'note title' });
  assert.equal(title, '买牛奶');
  const note = await s.execute("return document.querySelector('[data-testid=sticky-note]').textContent;");
  assert.match(note, /20:30/);

  await s.switchTo(mainHandle);
  await waitFor(() => s.find(`[data-task-id="${pinned.id}"] button[title="从桌面撕下"]`), { message: 'the card shows it is pinned' });
});

test('a title edited on the note shows on the board', async () => {
  assert.ok(noteHandle, 'needs the pinned note');
  await s.switchTo(noteHandle);
  await s.click(await s.find('[data-testid=sticky-title]'));
  const input = await waitFor(() => s.find('[data-testid=sticky-title-input]'), { message: 'title input' });
  // The field opens focused with the whole title selected; typing replaces it.
  await waitFor(
    () => s.execute("const i = document.activeElement; return i?.dataset.testid === 'sticky-title-input' && i.selectionStart === 0 && i.selectionEnd === 3;"),
    { message: 'the focused title input with its text selected' },
  );
  await s.type(input, '买燕麦奶');
  await s.type(input, '\uE007');
  await waitFor(async () => {
    const shown = await s.execute("return document.querySelector('[data-testid=sticky-title]')?.textContent ?? 'the input';");
    if (shown !== '买燕麦奶') throw new Error(`the note shows ${shown}`);
    return true;
  }, { message: 'the note shows the new title' });

  await s.switchTo(mainHandle);
  await waitForCard(s, pinned.id, (cards) => cards.length === 1 && cards[0].title === '买燕麦奶', 'the new title on the board');
  assert.equal((await serviceTask(pinned.id)).title, '买燕麦奶');
});

test('完成任务 on the note marks the task done on the board and closes the note', async () => {
  assert.ok(noteHandle, 'needs the pinned note');
  await s.switchTo(noteHandle);
  await s.click(await s.find('button[title="完成任务"]'));
  await s.switchTo(mainHandle);

  await waitFor(async () => !(await s.windowHandles()).includes(noteHandle), { message: 'the note closed' });
  await waitForCard(s, pinned.id, (cards) => cards.length === 1 && cards[0].done && cards[0].column === 'today', 'the done card in 今天');
  const checked = await s.execute(
    "return document.querySelector('[data-task-id=\"' + arguments[0] + '\"] [role=checkbox]').getAttribute('aria-checked');",
    pinned.id,
  );
  assert.equal(checked, 'true');
  const stored = await serviceTask(pinned.id);
  assert.equal(stored.taskState, 'done');
  assert.ok(stored.completedAt);
  // Closing the note unpins the task.
  await hoverCard(s, pinned.id);
  await waitFor(() => s.find(`[data-task-id="${pinned.id}"] button[title="贴到桌面"]`), { message: 'the card is no longer pinned' });
});

test('a daily task shows its occurrence group and 完成本周期 completes one occurrence', async () => {
  const task = await createTask({
    title: '晨跑',
    startDate: localDay(0, 7).toISOString(),
    dueDate: localDay(0, 7, 30).toISOString(),
    recurrenceRule: { freq: 'daily', interval: 1 },
  });
  const groupText = () => s.execute("return document.querySelector('[data-testid=column-week] [data-testid=occurrence-group]')?.textContent ?? null;");
  await waitFor(async () => (await groupText())?.includes('每天重复 · 还有5次'), { message: 'the group of the week' });
  assert.match(await groupText(), /🔄 晨跑/);
  const cards = await boardCards(s);
  assert.deepEqual(
    cards.filter((c) => c.title === '晨跑').map((c) => [c.column, c.id]),
    [['today', task.id], ['tomorrow', `${task.id}#1`]],
  );

  await s.click(await s.find('[data-testid=column-week] [data-testid=occurrence-group] button[aria-expanded]'));
  // The first occurrence of the week is the third one (#2), the day after tomorrow.
  await s.click(await findByText(s, '[data-testid=column-week] [data-testid=occurrence-group] li button', '晨跑'));
  const modal = await waitFor(() => s.execute("return document.querySelector('[data-testid=task-instance-modal]')?.textContent ?? null;"), { message: 'occurrence dialog' });
  assert.match(modal, /周期任务详情/);
  assert.match(modal, /每天重复/);
  await s.click(await findByText(s, '[data-testid=task-instance-modal] button', '✓ 完成本周期'));

  await waitFor(async () => !(await s.execute("return !!document.querySelector('[data-testid=task-instance-modal]');")), { message: 'dialog closed' });
  await waitForCard(s, `${task.id}#2`, (c) => c.length === 1 && c[0].done && c[0].column === 'week', 'the occurrence done in 最近7天');
  await waitFor(async () => (await groupText())?.includes('每天重复 · 还有4次'), { message: 'one occurrence fewer in the group' });
  const history = await api('GET', `/tasks/${task.id}/history`);
  assert.equal(history.length, 1);
  assert.equal(history[0].scheduledDate, localDay(2, 7, 30).toISOString());
  assert.equal(history[0].skipped, false);
  assert.ok(history[0].completedAt);
  // The recurring task itself stays open.
  assert.equal((await serviceTask(task.id)).taskState, 'todo');
});

test('with the service stopped the board shows the failure in the sync banner and keeps every task', async () => {
  assert.equal(await quickCapture(s, '后天交报告', { via: 'key' }), '✓ 已创建「交报告」');
  const before = await boardCards(s);
  const columns = new Set(before.map((c) => c.column));
  assert.ok(before.length >= 6 && columns.size >= 3, JSON.stringify(before));

  await service.stop();
  await announceStoreChange(s);
  await waitForAlert(/网络恢复中，正在同步\.\.\./, 'the retry banner');
  const failure = await waitForAlert(/无法连接服务器，请检查网络后重试/, 'the failure banner');
  assert.ok(!failure.includes(new URL(SERVICE_ORIGIN).host) && !failure.includes('Network error'), failure);

  assert.deepEqual(await boardCards(s), before);
});
