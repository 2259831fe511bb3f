// Every screen in the dark theme, in the real program: each text field, select
// and text area draws readable text on a box of the theme (computed colours),
// and selects draw their native parts in the dark colour scheme.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchApp, startService, tempHome } from './lib/app.mjs';
import { announceStoreChange, dismissAiGuide, localDay, serviceCall, signInPage } from './lib/board.mjs';
import { clickText, guestBanner, openLoginDialog } from './lib/account.mjs';
import { waitFor } from './lib/webdriver.mjs';

const ADMIN = 'dark-admin@quillet.test';
let service;
let app;
let s;
let token;

// Runs in the page: every visible control that fails, with what it draws.
const CHECK = `
  const parse = (c) => {
    const m = c.match(/rgba?\\(([^)]+)\\)/);
    if (!m) return [0, 0, 0, 0];
    const p = m[1].split(/[ ,/]+/).filter(Boolean).map(Number);
    return [p[0], p[1], p[2], p.length > 3 ? p[3] : 1];
  };
  const over = (top, bottom) => {
    const a = top[3];
    return [0, 1, 2].map((i) => top[i] * a + bottom[i] * (1 - a)).concat(1);
  };
  const luminance = ([r, g, b]) => {
    const f = (v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; };
    return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b);
  };
  const contrast = (a, b) => { const [x, y] = [luminance(a), luminance(b)].sort((p, q) => q - p); return (x + 0.05) / (y + 0.05); };
  const box = (el) => {
    const layers = [];
    for (let e = el; e; e = e.parentElement) {
      const c = parse(getComputedStyle(e).backgroundColor);
      if (c[3] > 0) layers.push(c);
      if (c[3] >= 1) break;
    }
    let colour = [15, 23, 42, 1];
    for (const layer of layers.reverse()) colour = over(layer, colour);
    return colour;
  };
  const failures = [];
  const controls = document.querySelectorAll('input:not([type=checkbox]):not([type=radio]):not([type=hidden]):not([type=file]):not([type=range]):not([type=color]), select, textarea');
  for (const el of controls) {
    const r = el.getBoundingClientRect();
    const style = getComputedStyle(el);
    if (r.width === 0 || r.height === 0 || style.visibility === 'hidden' || style.opacity === '0') continue;
    const name = el.tagName.toLowerCase() + '[' + (el.getAttribute('aria-label') || el.getAttribute('placeholder') || el.name || '') + ']';
    const back = box(el);
    const text = over(parse(style.color), back);
    const ratio = contrast(text, back);
    const light = luminance(back) > 0.4;
    if (light) failures.push(name + ' light box ' + style.backgroundColor);
    if (ratio < 4.5) failures.push(name + ' text ' + style.color + ' on ' + back.slice(0, 3).join(',') + ' contrast ' + ratio.toFixed(2));
    if (el.tagName === 'SELECT' && !style.colorScheme.includes('dark')) failures.push(name + ' colour scheme ' + style.colorScheme);
  }
  return { failures, count: controls.length };
`;

const checked = [];

/** Checks the controls of what the current window shows; `atLeast` controls must be there. */
async function checkScreen(name, atLeast = 1) {
  const result = await waitFor(async () => {
    const r = await s.execute(CHECK);
    return r.count >= atLeast ? r : null;
  }, { message: `${name}: ${atLeast} controls` });
  checked.push(name);
  assert.deepEqual(result.failures, [], `${name} in the dark theme`);
}

async function go(hash, testId) {
  await s.execute('window.location.hash = arguments[0];', hash);
  if (testId) await waitFor(() => s.execute(`return !!document.querySelector('[data-testid=${testId}]');`), { message: hash, timeout: 15000 });
}

const isDark = () => s.execute("return document.documentElement.classList.contains('dark');");

before(async () => {
  service = await startService({ extraArgs: ['--admin-emails', ADMIN] });
  app = await launchApp({ home: tempHome() });
  s = app.session;
  await waitFor(() => s.execute("return !!document.querySelector('[data-testid=task-board]');"), { message: 'task board', timeout: 20000 });
  await dismissAiGuide(s);
  await s.execute("localStorage.setItem('quillet-theme', 'dark'); location.reload();");
  await waitFor(async () => (await isDark()) && (await s.execute("return !!document.querySelector('[data-testid=task-board]');")), { message: 'the dark board', timeout: 20000 });
  // The guest's banner moves the board down when it comes: it is there before anything is clicked.
  await waitFor(() => guestBanner(s), { message: 'the guest banner', timeout: 20000 });
});
after(async () => {
  await app?.stop();
  await service?.stop();
});

test('the guest\'s screens: board, list menu, quick capture, sign-in dialog', async () => {
  await checkScreen('board', 2);
  // The board may still be drawing its first answer: the menu is opened until it shows.
  await waitFor(async () => {
    if (await s.execute("return !!document.querySelector('[role=menu]');")) return true;
    await s.click(await s.find('[data-testid=list-switcher]'));
    return false;
  }, { message: 'the list menu', interval: 500 });
  await clickText(s, '[role=menu] button', '新建清单');
  await checkScreen('list menu', 3);
  // Esc closes the menu.
  await s.cmd('POST', '/actions', {
    actions: [{ type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: '\uE00C' }, { type: 'keyUp', value: '\uE00C' }] }],
  });
  await s.cmd('DELETE', '/actions');
  await waitFor(async () => !(await s.execute("return !!document.querySelector('[role=menu]');")), { message: 'the list menu closed by Esc' });

  await s.click(await s.find('[data-testid=quick-capture-button]'));
  await checkScreen('quick capture', 3);
  await s.execute("document.querySelector('[data-testid=quick-capture] .absolute.inset-0').click();");

  await openLoginDialog(s);
  await clickText(s, '[role=tab]', '验证码登录');
  await checkScreen('sign-in dialog', 2);
  await clickText(s, '[role=tab]', '密码登录');
  await checkScreen('sign-in dialog, password', 2);
  await clickText(s, '[data-testid=login-dialog] button', '稍后再说');
});

test('a user\'s screens: column dialog, calendar, occurrence, pomodoro, trash, settings, notifications', async () => {
  token = await signInPage(s, 'dark-user@quillet.test');
  assert.ok(await isDark());
  for (let i = 0; i < 7; i++) {
    await serviceCall(token, 'POST', '/tasks', { title: `暗色任务${i}`, dueDate: localDay(3, 9 + i).toISOString(), importance: 'medium', taskState: 'todo', isPinned: false });
  }
  await serviceCall(token, 'POST', '/tasks', {
    title: '晨读', startDate: localDay(0, 7).toISOString(), dueDate: localDay(0, 8).toISOString(), importance: 'medium', taskState: 'todo', isPinned: false,
    recurrenceRule: { freq: 'daily', interval: 1 },
  });
  await announceStoreChange(s);
  await clickText(s, 'button', '查看更多（还有2条）').catch(async () => {
    const more = await waitFor(() => s.execute("return Array.from(document.querySelectorAll('button')).find((b) => b.textContent.startsWith('查看更多')) || null;"), { message: '查看更多' });
    await s.click(Object.values(more)[0]);
  });
  await checkScreen('column dialog', 3);
  await s.execute("document.querySelector('[role=dialog] button[aria-label=关闭]').click();");

  await go('#/calendar', null);
  await waitFor(() => s.execute("return !!document.querySelector('[data-testid=calendar-task]');"), { message: 'calendar tasks', timeout: 15000 });
  await checkScreen('calendar', 0);
  await s.execute("Array.from(document.querySelectorAll('[data-testid=calendar-task]')).find((e) => e.textContent.includes('晨读')).click();");
  await waitFor(() => s.find('[data-testid=task-instance-modal]'), { message: 'occurrence dialog' });
  await checkScreen('occurrence dialog', 0);
  await s.execute("document.querySelector('[data-testid=task-instance-modal] button[aria-label=关闭]').click();");

  await go('#/pomodoro', null);
  await checkScreen('pomodoro', 0);
  await go('#/trash', 'trash-page');
  await checkScreen('trash', 0);

  await go('#/settings', null);
  await clickText(s, 'button', '编辑资料');
  await waitFor(() => s.find('[data-testid=profile-editor]'), { message: 'profile editor' });
  await checkScreen('settings with the profile editor', 1);

  await go('#/', 'task-board');
  await s.click(await s.find('button[aria-label=通知]'));
  await checkScreen('board with the notification panel', 2);
});

test('the task editor window with its selects and the date-time picker', async () => {
  const task = await serviceCall(token, 'POST', '/tasks', { title: '编辑我', dueDate: localDay(1, 10).toISOString(), importance: 'high', taskState: 'todo', isPinned: false });
  await s.invoke('create_task_modal_window', { mode: 'edit', taskId: task.id });
  await s.switchToLabel('task-modal', 20000);
  await waitFor(() => s.execute("return !!document.querySelector('select[aria-label=状态]');"), { message: 'the editor form', timeout: 20000 });
  assert.ok(await isDark(), 'the editor in the dark theme');
  await checkScreen('task editor', 4);
  await s.execute("document.querySelector('button[aria-label=打开日期选择器]').click();");
  await waitFor(() => s.find('select[aria-label=小时]'), { message: 'the date-time picker' });
  await checkScreen('date-time picker', 6);
  await s.switchToLabel('main');
  await s.invoke('close_task_modal_window');
});

test('the operator console\'s forms', async () => {
  await signInPage(s, ADMIN);
  // The console lets an administrator in once the page knows the user's role.
  await waitFor(async () => {
    if (await s.execute("return Array.from(document.querySelectorAll('button')).some((b) => b.textContent.trim() === '隐私文件');")) return true;
    await s.execute("window.location.hash = '#/admin';");
    return false;
  }, { message: 'the console', timeout: 20000, interval: 500 });
  await clickText(s, 'button', '隐私文件');
  await checkScreen('console legal form', 2);
  await clickText(s, 'button', 'AI 模型');
  await clickText(s, 'button', '+ 新增 Provider');
  await checkScreen('console provider form', 4);
  assert.ok(checked.length >= 15, checked.join(', '));
});
