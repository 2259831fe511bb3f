// The frameless windows resize by their edges and corners: a real pointer drag
// (xdotool) on the main window and on a sticky note; the main window stops at
// its minimum, and a note reopens at its new size after a restart.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { launchApp, startService, tempHome } from './lib/app.mjs';
import { accountKeyOf, announceStoreChange, dismissAiGuide, pageToken, serviceCall, waitForLocalStorageOnDisk } from './lib/board.mjs';
import { waitFor } from './lib/webdriver.mjs';

const home = tempHome();
let service;
let app;
let s;

const xdo = (...args) => execFileSync('xdotool', args.map(String), { encoding: 'utf8' }).trim();

/** Presses at (x, y) on the screen, moves by (dx, dy) in steps and releases. */
async function drag(x, y, dx, dy) {
  xdo('mousemove', x, y);
  xdo('mousedown', 1);
  const steps = 8;
  for (let i = 1; i <= steps; i++) xdo('mousemove', Math.round(x + (dx * i) / steps), Math.round(y + (dy * i) / steps));
  xdo('mouseup', 1);
}

async function openBoard() {
  await waitFor(() => s.execute("return !!document.querySelector('[data-testid=task-board]');"), { message: 'task board', timeout: 20000 });
  await dismissAiGuide(s);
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

test('dragging the main window\'s edges and corner resizes it, never below 800 x 600', async () => {
  await s.switchToLabel('main');
  await s.setWindowRect({ x: 100, y: 100, width: 1024, height: 700 });
  await waitFor(async () => {
    const r = await s.windowRect();
    return r.width === 1024 && r.height === 700 && r.x === 100 ? r : null;
  }, { message: 'the main window at 1024 x 700' });

  // The right edge, half way down: wider.
  await drag(100 + 1024 - 2, 100 + 350, 200, 0);
  const wider = await waitFor(async () => {
    const r = await s.windowRect();
    return r.width >= 1200 ? r : null;
  }, { message: 'the main window wider' });
  assert.equal(wider.height, 700);
  assert.equal(wider.x, 100);
  const innerWidth = await waitFor(async () => {
    const w = await s.execute('return window.innerWidth;');
    return w >= 1200 ? w : null;
  }, { message: 'the page laid out at the new width' });
  assert.ok(innerWidth >= 1200);

  // The bottom-right corner, far up and left: stops at the minimum.
  await drag(100 + wider.width - 2, 100 + wider.height - 2, -900, -600);
  const smallest = await waitFor(async () => {
    const r = await s.windowRect();
    return r.width < wider.width && r.height < 700 ? r : null;
  }, { message: 'the main window smaller' });
  await waitFor(async () => {
    const r = await s.windowRect();
    return r.width === 800 && r.height === 600;
  }, { message: `the main window at its minimum (was ${JSON.stringify(smallest)})` });

  // The left edge moves the window's left side, the right stays.
  await s.setWindowRect({ x: 400, y: 100 });
  const before = await waitFor(async () => {
    const r = await s.windowRect();
    return r.x === 400 ? r : null;
  }, { message: 'the main window moved' });
  await drag(before.x + 1, before.y + 300, -150, 0);
  const left = await waitFor(async () => {
    const r = await s.windowRect();
    return r.width > before.width ? r : null;
  }, { message: 'the main window wider to the left' });
  assert.ok(Math.abs(left.x + left.width - (before.x + before.width)) <= 2, 'the right side stays');
  assert.ok(left.x < before.x);

  // Away from the edges, a press reaches the page and resizes nothing.
  const still = await s.windowRect();
  await s.execute("window.__pressed = 0; document.addEventListener('mousedown', () => { window.__pressed += 1; }, { once: true });");
  await drag(still.x + 40, still.y + 300, 60, 0);
  await waitFor(() => s.execute('return window.__pressed === 1;'), { message: 'the page got the press' });
  const after = await s.windowRect();
  assert.deepEqual([after.width, after.height], [still.width, still.height]);
});

test('a note resized by its corner reports its size and reopens at it after a restart', async () => {
  await s.switchToLabel('main');
  const token = await pageToken(s);
  const task = await serviceCall(token, 'POST', '/tasks', { title: '拉大便签', importance: 'medium', taskState: 'todo', isPinned: false });
  await announceStoreChange(s);
  await s.run('await window.electronAPI.createStickyWindow(args[0]);', task.id);
  const label = `sticky-${task.id}`;
  await s.switchToLabel(label, 20000);
  await waitFor(async () => (await s.execute("return !!document.querySelector('[data-testid=sticky-note]');")) && s.shown(), { message: 'the note shown' });
  // Clear of the main window.
  await s.setWindowRect({ x: 1300, y: 700 });
  const start = await waitFor(async () => {
    const r = await s.windowRect();
    return r.x === 1300 && r.y === 700 ? r : null;
  }, { message: 'the note moved' });
  assert.deepEqual([start.width, start.height], [280, 200]);

  await drag(start.x + start.width - 2, start.y + start.height - 2, 120, 90);
  const grown = await waitFor(async () => {
    const r = await s.windowRect();
    return r.width > 380 && r.height > 260 ? r : null;
  }, { message: 'the note larger' });
  assert.deepEqual([grown.x, grown.y], [start.x, start.y], 'the corner drag keeps the top-left corner');
  assert.ok(grown.width <= 600 && grown.height <= 500, 'within the note\'s maximum');

  // The page keeps the size the note reported.
  await s.switchToLabel('main');
  const kept = await waitFor(async () => {
    const raw = await s.execute('return localStorage.getItem(arguments[0]);', await accountKeyOf(s, 'quillet-desktop-store'));
    const size = JSON.parse(raw ?? 'null')?.state?.stickyNotes?.[task.id]?.size;
    return size && size.width === grown.width && size.height === grown.height ? size : null;
  }, { message: 'the new size in the page\'s sticky records' });

  await waitForLocalStorageOnDisk(app, `"width":${kept.width}`);
  await app.stop();
  app = await launchApp({ home });
  s = app.session;
  await openBoard();
  await s.switchToLabel(label, 20000);
  const reopened = await waitFor(async () => {
    const r = await s.windowRect();
    return r.width === kept.width && r.height === kept.height ? r : null;
  }, { message: `the note reopened at ${kept.width} x ${kept.height}` });
  assert.ok(reopened);
});
