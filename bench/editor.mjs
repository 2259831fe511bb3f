// Task-editor benchmark: the time from create_task_modal_window (edit mode,
// a real task) to the frame that shows the editor's form with the task on
// screen (an animation frame of the visible page, checked against the
// window's X11 map), and to the form complete with the task's reminders from
// the service, with 10 sticky notes open; beside it, create_sticky_window to
// the note's title on screen for the same kind of task. Rounds come at a
// person's pace (PACE ms after the note of the round before has closed), so
// the editor prepared after each close is there; a second series asks for an
// editor right as the last one closes, before another is prepared.
// Compositing as users get it. Run through bench/run.sh editor.mjs; DETAIL=1
// prints each round with its phases (ms from the request to the page's marks,
// to the window's map and to the frame).
import { launchApp, startService, SERVICE_ORIGIN } from '../tests/e2e/lib/app.mjs';
import { waitFor } from '../tests/e2e/lib/webdriver.mjs';
import { announceStoreChange, localDay, pageToken, serviceCall } from '../tests/e2e/lib/board.mjs';
import { serviceTaskBodies } from './fixtures.mjs';
import { median, seedTasks, summary } from './lib.mjs';
import { compositing, markAt, onScreen, watchMaps } from './screen.mjs';

const ROUNDS = Number(process.env.ROUNDS ?? 15);
const AT_ONCE = Number(process.env.AT_ONCE ?? 5);
const PACE = Number(process.env.PACE ?? 3000);
// TASKS=500: the account also holds that many dated, recurring and mixed tasks.
const EXTRA = Number(process.env.TASKS ?? 0);
const maps = await watchMaps();
const service = await startService();
const app = await launchApp();
const s = app.session;
await waitFor(() => s.execute(`return !!document.querySelector('[data-testid="column-today"]') && !!localStorage.getItem('web:quillet_access_token');`), { timeout: 20000, message: 'the board' });
const token = await pageToken(s);
const mainHandle = await s.windowHandle();

// Tasks for the notes and the measured windows, known to the main window's store (and so to local storage).
const tasks = [];
for (let i = 0; i < 10 + ROUNDS + AT_ONCE; i++) {
  tasks.push(await serviceCall(token, 'POST', '/tasks', { title: `基准任务 ${i}`, importance: 'medium', taskState: 'todo', dueDate: new Date(Date.now() + 3_600_000).toISOString() }));
}
if (EXTRA) {
  const bodies = serviceTaskBodies(localDay(0), EXTRA);
  await seedTasks(SERVICE_ORIGIN, token, EXTRA, (i) => bodies[i]);
}
await serviceCall(token, 'POST', `/tasks/${tasks[10].id}/reminders`, { type: 'before_start', offsetMinutes: 15 });
await announceStoreChange(s);
// Every task in the main window's store (the column draws only its first cards at once).
await waitFor(() => s.execute(`return Object.keys(localStorage).some((k) => k.startsWith('quillet-task-store') && localStorage.getItem(k).includes(arguments[0]));`, tasks.at(-1).id), { timeout: 20000, message: 'tasks loaded' });
await new Promise((r) => setTimeout(r, 1500));

/** Opens a window; answers its handle and the ms from the request to `mark` on screen, `ready` holding. */
async function openWindow(command, args, label, windowTitle, mark, ready = 'true') {
  await s.switchTo(mainHandle);
  const mapped = maps.maps.length;
  const sentAt = await s.run(`const t = performance.timeOrigin + performance.now(); await window.__QUILLET_IPC__.invoke(args[0], args[1]); return t;`, command, args);
  // A note may be the prepared window, whose handle is not new.
  const handle = await s.switchToLabel(label, 20000);
  const at = await waitFor(async () => ((await s.execute(`return ${ready};`)) ? markAt(s, mark) : null),
    { timeout: 20000, interval: 20, message: `${command} on screen` });
  const map = await waitFor(() => maps.maps.slice(mapped).find((m) => m.title === windowTitle), { timeout: 10000, message: `${windowTitle} mapped` });
  return { handle, sentAt, mapAt: map.at, frameAt: at.at, ms: onScreen(at, map.at).at - sentAt };
}

/** DETAIL: ms from the request to each of the page's `marks` (the current window's), to its map and to its frame. */
async function phases(opened, marks) {
  const at = await s.execute(`return arguments[0].map((name) => { const m = performance.getEntriesByName(name)[0]; return m ? performance.timeOrigin + m.startTime : null; });`, marks);
  const since = (t) => (t === null ? '-' : (t - opened.sentAt).toFixed(1));
  return [...marks.map((name, i) => `${name.split(':')[1]} ${since(at[i])}`), `mapped ${since(opened.mapAt)}`, `frame ${since(opened.frameAt)}`].join(', ');
}

const noteTitle = "!!document.querySelector('[data-testid=sticky-title]')";

// 10 notes stay open while the editor is measured.
for (let i = 0; i < 10; i++) {
  await openWindow('create_sticky_window', { taskId: tasks[i].id }, `sticky-${tasks[i].id}`, 'Quillet Sticky', 'sticky:title-drawn', noteTitle);
}
await new Promise((r) => setTimeout(r, 1500));

/** Opens the editor on `task`; answers openWindow's answer and whether a prepared window took it. */
async function openEditor(task) {
  const editor = await openWindow('create_task_modal_window', { mode: 'edit', taskId: task.id }, 'task-modal', 'Quillet - 任务', 'task-modal:drawn',
    `document.querySelector('[data-testid=task-title-input]')?.value === ${JSON.stringify(task.title)}`);
  const prepared = await s.execute("return performance.getEntriesByName('task-modal:taken').length > 0;");
  return { ...editor, prepared };
}

async function closeEditor(editor) {
  await s.switchTo(mainHandle);
  await s.invoke('close_task_modal_window');
  await waitFor(async () => !(await s.windowHandles()).includes(editor.handle), { message: 'editor closed' });
}

const editorReady = [];
const withReminders = [];
const noteTimes = [];
let preparedCount = 0;
for (let i = 0; i < ROUNDS; i++) {
  const task = tasks[10 + i];
  const editor = await openEditor(task);
  editorReady.push(editor.ms);
  if (editor.prepared) preparedCount++;
  const complete = await waitFor(() => markAt(s, 'task-modal:ready'), { timeout: 20000, interval: 20, message: 'reminders loaded' });
  withReminders.push(Math.max(complete.at - editor.sentAt, editor.ms));
  if (process.env.DETAIL) console.log(`round ${i}: editor ${editor.ms.toFixed(1)} ms${editor.prepared ? ' (prepared)' : ''}; ${await phases(editor, ['task-modal:taken', 'task-modal:load', 'task-modal:filled'])}`);
  // Let the window finish its own start-up before it goes.
  await new Promise((r) => setTimeout(r, 1500));
  await closeEditor(editor);

  const note = await openWindow('create_sticky_window', { taskId: task.id }, `sticky-${task.id}`, 'Quillet Sticky', 'sticky:title-drawn', noteTitle);
  noteTimes.push(note.ms);
  if (process.env.DETAIL) console.log(`round ${i}: note ${note.ms.toFixed(1)} ms; ${await phases(note, ['sticky:taken', 'sticky:title-shown'])}`);
  await s.switchTo(mainHandle);
  await s.invoke('close_sticky_window', { taskId: task.id });
  await waitFor(async () => !(await s.windowHandles()).includes(note.handle), { message: 'note closed' });
  await new Promise((r) => setTimeout(r, PACE));
}

// An editor asked for as the last one closes.
const atOnce = [];
let atOncePrepared = 0;
let last = await openEditor(tasks[10 + ROUNDS]);
for (let i = 1; i < AT_ONCE; i++) {
  await new Promise((r) => setTimeout(r, 1500));
  await closeEditor(last);
  last = await openEditor(tasks[10 + ROUNDS + i]);
  atOnce.push(last.ms);
  if (last.prepared) atOncePrepared++;
}
await closeEditor(last);

console.log(`compositing ${compositing}; with 10 sticky notes open, ${tasks.length + EXTRA} tasks, ${ROUNDS} rounds:`);
console.log(`create_task_modal_window to the editor's form with its task on screen: ${summary(editorReady)}  (${(median(editorReady) / median(noteTimes)).toFixed(2)} x a note; ${preparedCount} of ${ROUNDS} in a prepared window, ${PACE} ms between rounds)`);
console.log(`create_task_modal_window to the form complete with the task's reminders:  ${summary(withReminders)}`);
console.log(`create_sticky_window to the note's title on screen (same kind of task): ${summary(noteTimes)}`);
if (atOnce.length) console.log(`the same, asked for as the last editor closes: ${summary(atOnce)}  (${atOncePrepared} of ${atOnce.length} in a prepared window)`);
await app.stop();
await service.stop();
maps.stop();
