// The calendar and the trash in the real program with the stand-in service:
// a split bar, "+2 更多", lunar labels, a day click opening the editor window,
// skipping an occurrence; deleting, restoring and purging a task.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { createRequire } from 'node:module';
import { launchApp, startService, tempHome } from './lib/app.mjs';
import { waitFor } from './lib/webdriver.mjs';
import {
  announceStoreChange,
  findByText,
  hoverCard,
  localDay,
  pageToken,
  serviceCall,
  waitForCard,
} from './lib/board.mjs';

const require = createRequire(path.resolve(import.meta.dirname, '../../web/package.json'));
const { Solar } = require('lunar-javascript');

let service;
let app;
let s;
let token;
let mainHandle;

const api = (method, apiPath, body) => serviceCall(token, method, apiPath, body);
const ymd = (d) => `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;

/** Local midnight of the Monday that opens this month's grid, `days` on, at hh:mm. */
function gridDay(days, hours = 0, minutes = 0) {
  const first = new Date();
  first.setHours(0, 0, 0, 0);
  first.setDate(1);
  const monday = new Date(first);
  monday.setDate(first.getDate() - ((first.getDay() + 6) % 7));
  const d = new Date(monday);
  d.setDate(monday.getDate() + days);
  d.setHours(hours, minutes, 0, 0);
  return d;
}

function lunarLabel(d) {
  const lunar = Solar.fromYmd(d.getFullYear(), d.getMonth() + 1, d.getDate()).getLunar();
  return lunar.getDay() === 1 ? `${lunar.getMonthInChinese()}月` : lunar.getDayInChinese();
}

const seed = (fields) => api('POST', '/tasks', { importance: 'medium', taskState: 'todo', isPinned: false, ...fields });

async function go(label, testid) {
  await s.click(await s.find(`nav a[aria-label="${label}"]`));
  await waitFor(() => s.execute(`return !!document.querySelector('[data-testid=${testid}]');`), { message: testid, timeout: 20000 });
}

/** What one day cell of the calendar shows. */
function dayCell(date) {
  return s.execute(
    `const c = document.querySelector('[data-testid=calendar-day][data-date="' + arguments[0] + '"]');
     if (!c) return null;
     return {
       lunar: c.querySelector('[data-testid=lunar-label]')?.textContent,
       tasks: Array.from(c.querySelectorAll('[data-testid=calendar-task]')).map((e) => e.textContent),
       more: c.querySelector('[data-testid=calendar-more]')?.textContent ?? null,
       bars: Array.from(c.querySelectorAll('[data-testid=calendar-bar]')).map((e) => ({ id: e.dataset.taskId, text: e.textContent })),
     };`,
    ymd(date),
  );
}

before(async () => {
  service = await startService();
  app = await launchApp({ home: tempHome() });
  s = app.session;
  await waitFor(() => s.execute("return !!document.querySelector('[data-testid=task-board]');"), { message: 'task board', timeout: 20000 });
  token = await pageToken(s);
  mainHandle = await s.windowHandle();
});
after(async () => {
  await app?.stop();
  await service?.stop();
});

let daily;

test('the calendar shows a split bar, +2 更多 and lunar labels', async () => {
  // Thursday of the grid's first week to Tuesday of its second.
  const trip = await seed({ title: '出差', startDate: gridDay(3, 9).toISOString(), dueDate: gridDay(8, 18).toISOString() });
  for (let n = 1; n <= 5; n++) await seed({ title: `会议${n}`, dueDate: gridDay(9, 8 + n).toISOString() });
  daily = await seed({
    title: '晨读',
    startDate: gridDay(14, 7).toISOString(),
    dueDate: gridDay(14, 7, 30).toISOString(),
    recurrenceRule: { freq: 'daily', interval: 1 },
  });
  await announceStoreChange(s);
  await go('日历', 'calendar-page');

  await waitFor(async () => (await dayCell(gridDay(9)))?.more === '+2 更多', { message: '+2 更多', timeout: 15000 });
  const wednesday = await dayCell(gridDay(9));
  assert.equal(wednesday.tasks.length, 3);

  const bars = [];
  for (let d = 3; d <= 8; d++) {
    const cell = await dayCell(gridDay(d));
    bars.push(cell.bars.find((b) => b.id === trip.id)?.text ?? null);
  }
  assert.deepEqual(bars, ['出差', '', '', '', '出差', '']);
  assert.equal((await dayCell(gridDay(2))).bars.filter((b) => b.id === trip.id).length, 0);
  assert.equal((await dayCell(gridDay(9))).bars.filter((b) => b.id === trip.id).length, 0);

  for (const d of [0, 9, 20]) assert.equal((await dayCell(gridDay(d))).lunar, lunarLabel(gridDay(d)));
});

test('a click on a day opens the editor window with that day at 00:00', async () => {
  const day = gridDay(16);
  await s.execute(
    "document.querySelector('[data-testid=calendar-day][data-date=\"' + arguments[0] + '\"]').click();",
    ymd(day),
  );
  await s.switchToLabel('task-modal');
  const url = decodeURIComponent(await s.url());
  assert.match(url, /#\/task-modal\?mode=create/);
  assert.ok(url.includes(`defaultDue=${day.toISOString()}`), url);
  await s.switchTo(mainHandle);
  await s.invoke('close_task_modal_window');
  await waitFor(async () => (await s.windowLabels()).join() === 'main', { message: 'the editor closed' });
});

/** Opens the daily task's occurrence on the grid's 17th day; answers that day. */
async function openOccurrence() {
  assert.ok(daily, 'needs the daily task');
  const day = gridDay(16);
  await waitFor(async () => (await dayCell(day)).tasks.includes('🔄 晨读'), { message: 'the occurrence' });
  await s.execute(
    "Array.from(document.querySelectorAll('[data-testid=calendar-day][data-date=\"' + arguments[0] + '\"] [data-testid=calendar-task]')).find((e) => e.textContent.includes('晨读')).click();",
    ymd(day),
  );
  return day;
}

test('the occurrence dialog takes the focus and closes on Esc', async () => {
  await openOccurrence();
  await waitFor(() => s.execute("return !!document.querySelector('[data-testid=task-instance-modal]')?.contains(document.activeElement);"),
    { message: 'the focus in the occurrence dialog' });
  await s.cmd('POST', '/actions', {
    actions: [{ type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: '\uE00C' }, { type: 'keyUp', value: '\uE00C' }] }],
  });
  await s.cmd('DELETE', '/actions');
  await waitFor(async () => !(await s.execute("return !!document.querySelector('[data-testid=task-instance-modal]');")), { message: 'the dialog closed by Esc' });
});

test('skipping an occurrence hides it and the service records the skip', async () => {
  const day = await openOccurrence();
  await s.click(await findByText(s, '[data-testid=task-instance-modal] button', '删除本期'));
  await s.click(await findByText(s, '[role=dialog] button', '确定'));
  await waitFor(async () => !(await dayCell(day)).tasks.includes('🔄 晨读'), { message: 'the occurrence hidden' });
  assert.ok((await dayCell(gridDay(17))).tasks.includes('🔄 晨读'));
  const history = await api('GET', `/tasks/${daily.id}/history`);
  assert.deepEqual(history.map((h) => [h.scheduledDate, h.skipped]), [[gridDay(16, 7, 30).toISOString(), true]]);
});

test('a task deleted on the board is in the trash; 恢复 puts it back, 彻底删除 removes it from the service', async () => {
  const task = await seed({ title: '待删除', dueDate: localDay(1, 10).toISOString() });
  await go('任务看板', 'task-board');
  await announceStoreChange(s);
  await waitForCard(s, task.id, (cards) => cards.length === 1 && cards[0].column === 'tomorrow', 'the card in 明天');

  const remove = async () => {
    await hoverCard(s, task.id);
    await s.click(await waitFor(() => s.find(`[data-task-id="${task.id}"] button[title="删除任务"]`), { message: 'delete button' }));
    await s.click(await findByText(s, '[role=dialog] button', '确定'));
    await waitForCard(s, task.id, (cards) => cards.length === 0, 'the card gone');
  };
  const trashRow = () => s.execute(
    "return document.querySelector('[data-testid=trash-item][data-task-id=\"' + arguments[0] + '\"]')?.textContent ?? null;",
    task.id,
  );

  await remove();
  await go('回收站', 'trash-page');
  const row = await waitFor(trashRow, { message: 'the trashed task' });
  assert.match(row, /待删除删除于 \d{4}\/\d{1,2}\/\d{1,2}/);
  await s.click(await s.find(`[data-task-id="${task.id}"] button:first-of-type`));
  await waitFor(async () => (await trashRow()) === null, { message: 'the row gone' });
  await go('任务看板', 'task-board');
  await waitForCard(s, task.id, (cards) => cards.length === 1 && cards[0].column === 'tomorrow', 'the card back in 明天');
  assert.equal((await api('GET', '/tasks?limit=500')).find((t) => t.id === task.id)?.deletedAt, null);

  await remove();
  await go('回收站', 'trash-page');
  await waitFor(trashRow, { message: 'the trashed task again' });
  // 彻底删除 asks first, naming the task; 取消 keeps it.
  await s.click(await findByText(s, `[data-task-id="${task.id}"] button`, '彻底删除'));
  const question = await waitFor(() => s.execute("return document.querySelector('[role=dialog]')?.textContent ?? null;"), { message: 'the question' });
  assert.ok(question.includes('「待删除」'), question);
  await s.click(await findByText(s, '[role=dialog] button', '取消'));
  await waitFor(async () => !(await s.execute("return !!document.querySelector('[role=dialog]');")), { message: 'the question gone' });
  assert.ok(await trashRow());
  assert.ok((await api('GET', '/tasks/trash?limit=500')).some((t) => t.id === task.id), 'still in the service\'s trash');
  await s.click(await findByText(s, `[data-task-id="${task.id}"] button`, '彻底删除'));
  await s.click(await findByText(s, '[role=dialog] button', '彻底删除'));
  await waitFor(async () => (await trashRow()) === null, { message: 'the row gone for good' });
  await waitFor(async () => !(await api('GET', '/tasks/trash?limit=500')).some((t) => t.id === task.id), { message: 'gone from the service\'s trash' });
  assert.ok(!(await api('GET', '/tasks?limit=500')).some((t) => t.id === task.id));
  // Shown again, the page reloads the trash from the service.
  await go('任务看板', 'task-board');
  await go('回收站', 'trash-page');
  assert.equal(await trashRow(), null);
});
