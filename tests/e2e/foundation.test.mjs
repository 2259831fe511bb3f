// The page foundation in the real program with the stand-in service: guest
// start, title bar, sticky notes and their saved geometry, theme, fonts.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { launchApp, startService, tempHome, x11Windows } from './lib/app.mjs';
import { waitFor } from './lib/webdriver.mjs';
import { accountKeyOf } from './lib/board.mjs';

const home = tempHome();
let service;
let app;
let s;

const storeEntry = (key) => s.execute('return localStorage.getItem(arguments[0]);', key);
const isDark = () => s.execute("return document.documentElement.classList.contains('dark');");

before(async () => {
  service = await startService();
  app = await launchApp({ home });
  s = app.session;
});
after(async () => {
  await app?.stop();
  await service?.stop();
});

test('the first start shows the shell as a guest and keeps both tokens', async () => {
  await waitFor(() => s.execute('return !!document.querySelector("[data-testid=app-shell]");'), { message: 'app shell' });
  await waitFor(() => s.execute('return document.body.innerText.includes("当前为游客模式，数据仅保存在本地");'), { message: 'guest banner' });
  const access = await waitFor(() => storeEntry('web:quillet_access_token'), { message: 'access token' });
  const refresh = await storeEntry('web:quillet_refresh_token');
  assert.equal(typeof JSON.parse(access), 'string');
  assert.equal(typeof JSON.parse(refresh), 'string');
  assert.ok(JSON.parse(access).length > 20);
});

test('Chinese text and the sidebar icons are drawn with real fonts', async () => {
  const fonts = await s.run(`
    await document.fonts.ready;
    return { cjk: document.fonts.check('16px "Noto Sans CJK SC"', '岚笺'), emoji: document.fonts.check('16px "Noto Color Emoji"', '📋') };`);
  assert.deepEqual(fonts, { cjk: true, emoji: true });
  const shot = await s.screenshot();
  const dir = path.resolve(import.meta.dirname, 'artifacts');
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, 'main-window.png'), Buffer.from(shot, 'base64'));
});

test('a pinned note is recorded and its move reaches the main window\'s store', async () => {
  await s.execute('window.electronAPI.createStickyWindow("e2e-1");');
  await s.switchToLabel('sticky-e2e-1');
  await waitFor(() => s.shown(), { message: 'the note shown' });
  // The note's window loads the note's own start, never the application's.
  const scripts = await s.execute("return [...document.querySelectorAll('script[src], link[rel=modulepreload]')].map((e) => (e.src || e.href).split('/').pop());");
  assert.ok(scripts.some((f) => /^note-/.test(f)), scripts.join(' '));
  assert.deepEqual(scripts.filter((f) => /^(appStart|vendor-router|BoardPage)-/.test(f)), []);
  await s.setWindowRect({ x: 333, y: 222 });
  await s.switchToLabel('main');
  await waitFor(async () => {
    const stored = JSON.parse((await storeEntry(await accountKeyOf(s, 'quillet-desktop-store'))) ?? 'null');
    const note = stored?.state?.stickyNotes?.['e2e-1'];
    return note?.position?.x === 333 && note?.position?.y === 222;
  }, { message: 'saved position' });
});

test('the theme toggle switches every window', async () => {
  const before = await isDark();
  await s.invoke('plugin:event|emit', { event: 'theme:toggle', payload: null });
  await waitFor(async () => (await isDark()) !== before, { message: 'main theme' });
  await s.switchToLabel('sticky-e2e-1');
  await waitFor(async () => (await isDark()) !== before, { message: 'note theme' });
  await s.switchToLabel('main');
});

test('the title bar hides the main window to the tray and the program runs on', async () => {
  // A hidden page no longer answers the driver: click after the script has returned,
  // watch the window from X11, and bring it back with Ctrl+Shift+T.
  const mainVisible = () => x11Windows('^岚笺 Quillet$', { visibleOnly: true }).length > 0;
  assert.ok(mainVisible());
  await s.execute('setTimeout(() => document.querySelector(\'button[aria-label="最小化到托盘"]\').click(), 50);');
  await waitFor(() => !mainVisible(), { message: 'main hidden' });
  process.kill(app.pid(), 0);  // still running
  execFileSync('xdotool', ['key', 'ctrl+shift+t']);
  await waitFor(mainVisible, { message: 'main shown again' });
});

test('after a restart the note reopens at its saved place and size', async () => {
  await new Promise((r) => setTimeout(r, 1500));  // let local storage reach the disk
  await app.stop();
  app = await launchApp({ home });
  s = app.session;
  await s.switchToLabel('sticky-e2e-1', 20000);
  const rect = await waitFor(async () => {
    const r = await s.windowRect();
    return r.x === 333 && r.y === 222 ? r : null;
  }, { message: 'reopened note position' });
  assert.deepEqual([rect.width, rect.height], [280, 200]);
});
