// Focus tools in the real program with the stand-in service: the tray's
// pomodoro event, one service record per focus period, a focus period that
// runs out, and notifications announced once with a sticky note open.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { launchApp, startService } from './lib/app.mjs';
import { serviceCall } from './lib/board.mjs';
import {
  advanceClock,
  clickText,
  pageAccessToken,
  serviceEmailLogin,
  signInByEmailCode,
  testControl,
} from './lib/account.mjs';
import { waitFor } from './lib/webdriver.mjs';

const EMAIL = 'focus-e2e@quillet.test';
let notifyDaemon;
let service;
let app;
let s;
let token;

/** Titles of the system notifications the daemon has been asked to show. */
function announcedTitles() {
  const calls = execFileSync('gdbus', ['call', '--session', '--dest', 'org.freedesktop.Notifications', '--object-path', '/org/freedesktop/Notifications', '--method', 'org.freedesktop.DBus.Mock.GetCalls'], { encoding: 'utf8' });
  return [...calls.matchAll(/提醒 e2e (\d)/g)].map((m) => m[1]);
}

const clockText = () => s.execute("return document.querySelector('[data-testid=pomodoro-time]')?.textContent ?? null;");
const modeText = () => s.execute("return document.querySelector('[data-testid=pomodoro-mode]')?.textContent ?? null;");
const records = () => serviceCall(token, 'GET', '/pomodoros');
const seconds = (text) => {
  const [m, sec] = text.split(':').map(Number);
  return m * 60 + sec;
};

before(async () => {
  notifyDaemon = spawn('/usr/bin/python3', ['-m', 'dbusmock', '--template', 'notification_daemon'], { stdio: 'ignore' });
  await waitFor(() => {
    try {
      execFileSync('gdbus', ['introspect', '--session', '--dest', 'org.freedesktop.Notifications', '--object-path', '/org/freedesktop/Notifications'], { stdio: 'ignore' });
      return true;
    } catch { return false; }
  }, { message: 'notification daemon' });
  service = await startService();
  // The account exists with five unread notifications before the program signs in.
  const account = await serviceEmailLogin(EMAIL);
  for (let i = 1; i <= 5; i++) {
    await testControl('POST', '/test/notifications', { userId: account.user.id, title: `提醒 e2e ${i}`, body: `第 ${i} 条` });
  }
  await advanceClock(61);  // past the wait between two codes
  app = await launchApp();
  s = app.session;
});

after(async () => {
  await app?.stop();
  await service?.stop();
  notifyDaemon?.kill();
});

test('signing in announces three notifications at once, and a sticky note announces none', async () => {
  await signInByEmailCode(s, EMAIL);
  token = await pageAccessToken(s);
  await s.invoke('create_sticky_window', { taskId: 'focus-note' });
  await waitFor(() => announcedTitles().length >= 3, { message: 'three system notifications', timeout: 15000 });
  await new Promise((r) => setTimeout(r, 3000));
  assert.equal(announcedTitles().length, 3);
  assert.equal(new Set(announcedTitles()).size, 3);
});

test('the tray\'s pomodoro event counts down from 25:00 with one service record, kept across pause and resume', async () => {
  await s.switchToLabel('main');
  await s.invoke('plugin:event|emit', { event: 'pomodoro:start', payload: null });
  await waitFor(async () => (await s.url()).endsWith('#/pomodoro'), { message: '/pomodoro' });
  const first = await waitFor(clockText, { message: 'the clock' });
  assert.ok(seconds(first) <= 1500 && seconds(first) >= 1495, first);
  await waitFor(async () => seconds(await clockText()) <= 1497, { message: 'counting down' });
  assert.equal(await modeText(), '专注中');
  await waitFor(async () => (await records()).length === 1, { message: 'one record' });
  assert.equal((await records())[0].duration, 1500);

  await clickText(s, 'button', '暂停');
  const paused = await clockText();
  await new Promise((r) => setTimeout(r, 1500));
  assert.equal(await clockText(), paused);
  await clickText(s, 'button', '继续');
  await waitFor(async () => seconds(await clockText()) < seconds(paused), { message: 'counting again' });
  await new Promise((r) => setTimeout(r, 500));
  assert.equal((await records()).length, 1);
});

test('a one-minute focus period runs out to "短休息" and its record is completed; the other two notifications arrive, none twice', async () => {
  await s.execute("window.location.hash = '#/settings';");
  // Type 1 and leave the field, as React sees it (the window need not have the focus).
  await waitFor(() => s.execute(`
    const input = Array.from(document.querySelectorAll('label')).find((l) => l.textContent.includes('专注时长（分钟）'))?.querySelector('input');
    if (!input) return false;
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, '1');
    input.dispatchEvent(new Event('input', { bubbles: true }));
    input.dispatchEvent(new FocusEvent('focusout', { bubbles: true }));
    return true;`), { message: 'focus length field' });
  await s.execute("window.location.hash = '#/pomodoro';");
  await waitFor(async () => {
    const text = await clockText();
    return text === '01:00' || Promise.reject(new Error(`the clock reads ${text}`));
  }, { message: 'a one-minute period' });
  await clickText(s, 'button', '开始专注');
  await waitFor(async () => (await records()).length === 2, { message: 'the second record' });
  await waitFor(async () => (await modeText()) === '短休息', { message: 'the short break', timeout: 75000, interval: 500 });
  await waitFor(async () => (await clockText()) === '05:00', { message: 'the break\'s 05:00' });
  const list = await records();
  const newest = list.find((r) => r.duration === 60);
  assert.ok(newest, JSON.stringify(list));
  await waitFor(async () => (await records()).find((r) => r.id === newest.id).completedAt, { message: 'record completed' });

  // The main window's next poll (every 60 s) announced the other two.
  await waitFor(() => announcedTitles().length >= 5, { message: 'five system notifications', timeout: 30000 });
  const titles = announcedTitles();
  assert.deepEqual([...titles].sort(), ['1', '2', '3', '4', '5']);
});
