// The page under a real pointer's rules, in the real program with the stand-in
// service: drops that go wherever the pointer is after the board repaints, a
// task starting tomorrow dropped across days, a note's buttons under the guest
// banner, and one note record changed by two windows at once.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchApp, startService } from './lib/app.mjs';
import { waitFor } from './lib/webdriver.mjs';
import { accountKeyOf, announceStoreChange, boardCards, hoverCard, localDay, pageToken, quickCapture, serviceCall, waitForCard } from './lib/board.mjs';

let service;
let app;
let s;
let token;
let mainHandle;

const api = (method, apiPath, body) => serviceCall(token, method, apiPath, body);
const serviceTask = async (id) => (await api('GET', '/tasks?limit=500')).find((t) => t.id === id);
const inColumn = (id, column, message) =>
  waitForCard(s, id, (cards) => cards.length === 1 && cards[0].column === column, message);

/**
 * Drags a card onto a column as a browser does: every drag event goes to the
 * element under the pointer at that moment, also after the board repainted
 * under it. Answers whether the pointer was still over the column at the drop.
 */
function dropOnColumn(taskId, to) {
  return s.run(`
    const [taskId, to] = args;
    const card = document.querySelector('[data-testid=task-card][data-task-id="' + taskId + '"]');
    const column = document.querySelector('[data-testid=column-' + to + ']');
    if (!card || !column) throw new Error('no card ' + taskId + ' or no column ' + to);
    const dataTransfer = new DataTransfer();
    const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 20)));
    const fire = (el, type, x, y) =>
      el.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer, clientX: x, clientY: y }));
    const from = card.getBoundingClientRect();
    fire(card, 'dragstart', from.left + 20, from.top + 10);
    await frame();
    const r = column.getBoundingClientRect();
    const x = r.left + r.width / 2;
    const y = r.top + r.height * 0.7;
    fire(document.elementFromPoint(x, y), 'dragenter', x, y);
    for (let i = 0; i < 4; i++) {
      fire(document.elementFromPoint(x, y), 'dragover', x, y);
      await frame();
    }
    const under = document.elementFromPoint(x, y);
    const over = column.contains(under);
    fire(under, 'drop', x, y);
    fire(card.isConnected ? card : document.body, 'dragend', x, y);
    return over;`, taskId, to);
}

before(async () => {
  service = await startService();
  app = await launchApp();
  s = app.session;
  await waitFor(() => s.execute("return !!document.querySelector('[data-testid=task-board]');"), { message: 'task board', timeout: 20000 });
  token = await pageToken(s);
  mainHandle = await s.windowHandle();
});
after(async () => {
  await app?.stop();
  await service?.stop();
});

test('a card dropped on an empty column lands there', async () => {
  const task = await api('POST', '/tasks', { title: '写周报', dueDate: localDay(0, 18).toISOString(), importance: 'medium', taskState: 'todo' });
  await announceStoreChange(s);
  await inColumn(task.id, 'today', '写周报 in 今天');
  const week = await s.execute("const c = document.querySelector('[data-testid=column-week]'); return [c.textContent, c.querySelectorAll('[data-testid=task-card]').length];");
  assert.deepEqual(week, ['暂无任务', 0], '最近7天 starts empty');

  assert.equal(await dropOnColumn(task.id, 'week'), true, 'the pointer stays over the empty column');
  await inColumn(task.id, 'week', '写周报 in 最近7天');
  const due = localDay(2, 18).toISOString();
  await waitFor(async () => (await serviceTask(task.id)).dueDate === due, { message: 'the new deadline at the service' });
});

let meeting;

test('开会 starting tomorrow dropped on 今天 lands in 今天, and on 更远 in 更远', async () => {
  assert.equal(await quickCapture(s, '明天下午3点开会'), '✓ 已创建「开会」');
  meeting = await waitFor(async () => (await boardCards(s)).find((c) => c.title === '开会'), { message: 'card 开会' });
  assert.equal(meeting.column, 'tomorrow');

  await dropOnColumn(meeting.id, 'today');
  const [today] = await inColumn(meeting.id, 'today', '开会 in 今天');
  assert.equal(today.time, '15:00');
  await waitFor(async () => {
    const stored = await serviceTask(meeting.id);
    return stored.startDate === localDay(0, 15).toISOString() && stored.dueDate === localDay(0, 15).toISOString();
  }, { message: 'start and deadline today at 15:00 at the service' });

  await dropOnColumn(meeting.id, 'later');
  await inColumn(meeting.id, 'later', '开会 in 更远');
  await waitFor(async () => {
    const stored = await serviceTask(meeting.id);
    return stored.dueDate === null && stored.startDate === localDay(7, 15).toISOString();
  }, { message: 'no deadline and a start a week on at the service' });
});

let noteHandle;

test('a guest\'s note does not scroll and its four buttons are fully clickable', async () => {
  assert.ok(meeting, 'needs the task of the drop test');
  await hoverCard(s, meeting.id);
  await s.click(await waitFor(() => s.find(`[data-task-id="${meeting.id}"] button[title="贴到桌面"]`), { message: 'pin button' }));
  noteHandle = await s.switchToLabel(`sticky-${meeting.id}`);
  await waitFor(() => s.execute("return document.querySelector('[data-testid=sticky-title]')?.textContent === '开会';"), { message: 'the note' });
  await waitFor(() => s.execute("return document.body.innerText.includes('当前为游客模式');"), { message: 'the guest banner on the note' });

  const layout = await s.execute(`
    const scrolls = Array.from(document.querySelectorAll('*'))
      .filter((el) => ['auto', 'scroll'].includes(getComputedStyle(el).overflowY) && el.scrollHeight > el.clientHeight + 1)
      .map((el) => el.tagName + '.' + el.className);
    const page = document.scrollingElement;
    if (page.scrollHeight > page.clientHeight + 1) scrolls.push('the page');
    const buttons = Array.from(document.querySelectorAll('[data-testid=sticky-buttons] button')).map((b) => {
      const r = b.getBoundingClientRect();
      // Just inside the rounded corners, the middle of each edge, and the centre.
      const [cx, cy] = [r.left + r.width / 2, r.top + r.height / 2];
      const points = [
        [r.left + 3, r.top + 3], [r.right - 3, r.top + 3], [r.left + 3, r.bottom - 3], [r.right - 3, r.bottom - 3],
        [cx, r.top + 1], [cx, r.bottom - 1], [r.left + 1, cy], [r.right - 1, cy], [cx, cy],
      ];
      const blocked = points.filter(([x, y]) => !b.contains(document.elementFromPoint(x, y)));
      return { title: b.title, width: r.width, height: r.height, inside: r.right <= document.documentElement.clientWidth, blocked: blocked.length };
    });
    return { scrolls, buttons };`);
  assert.deepEqual(layout.scrolls, [], 'nothing in the note scrolls');
  assert.deepEqual(layout.buttons.map((b) => b.title), ['置顶中（点击取消）', '换底色', '完成任务', '撕下便签']);
  for (const b of layout.buttons) {
    assert.deepEqual([b.width, b.height, b.inside, b.blocked], [28, 28, true, 0], `${b.title}: ${JSON.stringify(b)}`);
  }
});

test('a colour chosen on the note and a size recorded by the main window both survive', async () => {
  assert.ok(noteHandle, 'needs the pinned note');
  const key = await accountKeyOf(s, 'quillet-desktop-store');
  const record = () => s.execute('return JSON.parse(localStorage.getItem(arguments[0]))?.state?.stickyNotes?.[arguments[1]] ?? null;', key, meeting.id);

  // The main window has not yet heard of the note's write when it records the size.
  await s.switchTo(mainHandle);
  await s.execute("window.addEventListener('storage', (e) => { if (window.__holdStorage) e.stopImmediatePropagation(); }, true); window.__holdStorage = true;");

  await s.switchTo(noteHandle);
  await s.execute("document.querySelector('[data-testid=sticky-buttons]').style.opacity = '1';");
  await s.click(await s.find('button[title="换底色"]'));
  await s.click(await waitFor(() => s.find('button[title="浅蓝"]'), { message: 'the palette' }));
  await waitFor(async () => (await record())?.color === '#DBEAFE', { message: 'the colour stored' });

  await s.switchTo(mainHandle);
  await s.invoke('plugin:event|emit_to', { target: 'main', event: 'sticky:resized', payload: { taskId: meeting.id, width: 333, height: 222 } });
  await waitFor(async () => (await record())?.size?.width === 333, { message: 'the size stored' });
  const stored = await record();
  assert.equal(stored.color, '#DBEAFE', JSON.stringify(stored));
  assert.deepEqual(stored.size, { width: 333, height: 222 });
  await s.execute('window.__holdStorage = false;');

  await s.switchTo(noteHandle);
  const background = await s.execute("return document.querySelector('[data-testid=sticky-note]').style.backgroundColor;");
  assert.equal(background, 'rgb(219, 234, 254)');
});

test('the note\'s ✕ closes it under the guest banner', async () => {
  assert.ok(noteHandle, 'needs the pinned note');
  await s.switchTo(noteHandle);
  // The note closes at once, possibly before the click is answered.
  await s.click(await s.find('button[title="撕下便签"]')).catch((e) => {
    if (e.status !== 404) throw e;
  });
  await s.switchTo(mainHandle);
  await waitFor(async () => !(await s.windowHandles()).includes(noteHandle), { message: 'the note closed' });
  await hoverCard(s, meeting.id);
  await waitFor(() => s.find(`[data-task-id="${meeting.id}"] button[title="贴到桌面"]`), { message: 'the card is no longer pinned' });
});
