// An account whose tasks are larger than one answer of the stand-in service, in the
// real program: the board and the trash show every task, not only the first page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchApp, startService, tempHome } from './lib/app.mjs';
import { announceStoreChange, dismissAiGuide, localDay, pageToken, serviceCall } from './lib/board.mjs';
import { waitFor } from './lib/webdriver.mjs';

const home = tempHome();
let service;
let app;
let s;
let token;

const api = (method, apiPath, body) => serviceCall(token, method, apiPath, body);
// A description at its limit in three-byte characters: about 30 KB a task.
const LONG = '长'.repeat(10000);
const BOARD_TASKS = 60;
const TRASHED_TASKS = 45;

/** Creates `count` large tasks due today, titled `prefix` and a number; answers their ids. */
async function makeLarge(prefix, count) {
  const ids = [];
  for (let i = 0; i < count; i++) {
    const task = await api('POST', '/tasks', {
      title: `${prefix} ${i}`,
      description: LONG,
      importance: 'medium',
      taskState: 'todo',
      isPinned: false,
      dueDate: localDay(0, 22).toISOString(),
    });
    ids.push(task.id);
  }
  return ids;
}

/**
 * The ids of the cards of `column` whose title starts with `prefix`, gathered while its
 * scrolling box moves down half a view at a time (a long column draws only the cards
 * near the view), until `count` were seen.
 */
function drawnWhileScrolling(column, prefix, count) {
  const seen = new Set();
  return waitFor(async () => {
    const drawn = await s.execute(`
      const column = document.querySelector('[data-column-id="' + arguments[0] + '"]');
      if (!column) return [];
      const ids = Array.from(column.querySelectorAll('[data-testid=task-card]'))
        .filter((c) => (c.querySelector('[data-testid=task-title]')?.textContent ?? '').startsWith(arguments[1]))
        .map((c) => c.dataset.taskId);
      let box = column;
      while (box && !(['auto', 'scroll'].includes(getComputedStyle(box).overflowY) && box.scrollHeight > box.clientHeight + 1)) box = box.parentElement;
      box = box ?? document.scrollingElement;
      const atEnd = box.scrollTop + box.clientHeight >= box.scrollHeight - 1;
      box.scrollTop = atEnd ? 0 : box.scrollTop + box.clientHeight / 2;
      return ids;`, column, prefix);
    for (const id of drawn) seen.add(id);
    return seen.size >= count ? seen : null;
  }, { message: `${count} cards in ${column}`, timeout: 30000 });
}

before(async () => {
  service = await startService();
  app = await launchApp({ home });
  s = app.session;
  await waitFor(() => s.execute("return !!document.querySelector('[data-testid=task-board]');"), { message: 'task board', timeout: 20000 });
  await dismissAiGuide(s);
  token = await pageToken(s);
});
after(async () => {
  await app?.stop();
  await service?.stop();
});

test('every one of the tasks shows on the board when they are larger than one answer', async () => {
  const ids = await makeLarge('大任务', BOARD_TASKS);
  const first = await fetch(`${service.origin}/api/v1/tasks?limit=500`, { headers: { Authorization: `Bearer ${token}` } });
  assert.ok((await first.json()).data.length < BOARD_TASKS, 'the service pages the list');

  await announceStoreChange(s);
  const shown = await drawnWhileScrolling('today', '大任务', BOARD_TASKS);
  assert.deepEqual([...shown].sort(), [...ids].sort());
});

test('every one of the trashed tasks shows in the trash when they are larger than one answer', async () => {
  const ids = await makeLarge('删掉的', TRASHED_TASKS);
  for (const id of ids) await api('DELETE', `/tasks/${id}`);

  await s.click(await s.find('nav a[aria-label="回收站"]'));
  const rows = await waitFor(async () => {
    const shown = await s.execute("return Array.from(document.querySelectorAll('[data-testid=trash-item]')).map((e) => e.dataset.taskId);");
    return shown.length >= TRASHED_TASKS ? shown : null;
  }, { message: `${TRASHED_TASKS} rows in the trash`, timeout: 30000 });
  assert.deepEqual([...rows].sort(), [...ids].sort());
});
