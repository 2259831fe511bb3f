// Accounts in the real program with the stand-in service: e-mail code sign-in
// with the guest's data upload, password set and sign-in, devices, WeChat by
// pasted code and by deep link, and an expired session.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchApp, startService, tempHome, SERVICE_ORIGIN } from './lib/app.mjs';
import { quickCapture, serviceCall, waitForLocalStorageOnDisk } from './lib/board.mjs';
import {
  advanceClock,
  bodyText,
  clickText,
  dialogOpen,
  guestBanner,
  latestMail,
  newCode,
  openLoginDialog,
  pageAccessToken,
  pageUser,
  publicCall,
  signInByEmailCode,
  signOut as signOutPage,
  typeInto,
} from './lib/account.mjs';
import { waitFor } from './lib/webdriver.mjs';

const home = tempHome();
const EMAIL = 'account-e2e@quillet.test';
let service;
let app;
let s;

before(async () => {
  service = await startService();
  app = await launchApp({ home });
  s = app.session;
  await waitFor(() => guestBanner(s), { message: 'guest start', timeout: 20000 });
});
after(async () => {
  await app?.stop();
  await service?.stop();
});

const signOut = () => signOutPage(s);

/** Starts a WeChat attempt in the dialog and plays the browser: answers {code, state}. */
async function wechatAuthorise() {
  await s.execute("window.__opened = []; window.electronAPI.openExternalUrl = async (url) => { window.__opened.push(url); };");
  await clickText(s, 'button', '微信一键登录');
  const url = await waitFor(() => s.execute('return window.__opened[0] || null;'), { message: 'authorisation page opened' });
  const address = new URL(url);
  const state = address.searchParams.get('state');
  const form = new URLSearchParams({ redirect_uri: address.searchParams.get('redirect_uri'), state });
  const res = await fetch(`${SERVICE_ORIGIN}/wechat/authorize`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
    body: form.toString(),
    redirect: 'manual',
  });
  assert.equal(res.status, 302);
  const back = new URL(res.headers.get('location'));
  assert.equal(back.searchParams.get('state'), state);
  return { code: back.searchParams.get('code'), state };
}

test('e-mail code sign-in closes the dialog, ends the guest banner and moves the guest\'s tasks to the account', async () => {
  await waitFor(() => s.execute("return !!document.querySelector('[data-testid=column-today]');"), { message: 'board', timeout: 20000 });
  await quickCapture(s, '访客任务 e2e 明天');
  const user = await signInByEmailCode(s, EMAIL);
  assert.equal(user.email, EMAIL);
  assert.notEqual(user.role, 'GUEST');
  const token = await pageAccessToken(s);
  const tasks = await waitFor(async () => {
    const list = await serviceCall(token, 'GET', '/tasks?limit=500');
    return list.some((t) => t.title.includes('访客任务 e2e')) ? list : null;
  }, { message: 'the guest task under the account', timeout: 20000 });
  assert.equal(tasks.filter((t) => t.title.includes('访客任务 e2e')).length, 1);
});

test('a password set with the e-mail code signs in after a sign-out; "下线" takes another session offline', async () => {
  await advanceClock(61);  // past the wait between two codes
  await s.execute("window.location.hash = '#/settings';");
  await clickText(s, 'button', '设置密码');
  const before = await latestMail(EMAIL);
  await clickText(s, '[data-testid=password-dialog] button', '发送验证码');
  const code = await newCode(EMAIL, before);
  await typeInto(s, '6 位验证码', code);
  await typeInto(s, '新密码（至少 6 位）', 'e2e-secret');
  await typeInto(s, '确认新密码', 'e2e-secret');
  await clickText(s, '[data-testid=password-dialog] button', '保存');
  await waitFor(async () => (await bodyText(s)).includes('密码设置成功'), { message: 'password set' });
  await waitFor(async () => (await bodyText(s)).includes('已设置登录密码'), { message: 'password card' });

  await signOut();
  await openLoginDialog(s);
  await clickText(s, '[role=tab]', '密码登录');
  await typeInto(s, '邮箱地址', EMAIL);
  await typeInto(s, '密码（至少 6 位）', 'e2e-secret');
  await clickText(s, '[data-testid=login-dialog] button', '登录');
  await waitFor(async () => !(await dialogOpen(s)) && !(await guestBanner(s)), { message: 'password sign-in' });
  assert.equal((await pageUser(s)).email, EMAIL);

  // Another device signs in; this one takes it offline.
  const other = await publicCall('POST', '/auth/email/login-password', { email: EMAIL, password: 'e2e-secret', deviceId: 'other-device' });
  assert.equal(other.code, 200);
  // Leave the settings and come back once they are gone, so they ask for the sessions again.
  await s.execute("window.location.hash = '#/';");
  await waitFor(async () => (await s.execute("return document.querySelectorAll('[data-testid=session-row]').length;")) === 0, { message: 'settings left' });
  await s.execute("window.location.hash = '#/settings';");
  await waitFor(async () => (await s.execute("return document.querySelectorAll('[data-testid=session-row]').length;")) >= 2, { message: 'two sessions', timeout: 15000 });
  // This device's earlier session (signed out above) may be listed too: each
  // other row is taken offline until the other device's is.
  await waitFor(async () => {
    if ((await publicCall('GET', '/users/me', undefined, other.data.accessToken)).status === 401) return true;
    await clickText(s, '[data-testid=session-row] button', '下线').catch(() => undefined);
    return false;
  }, { message: 'other session refused', timeout: 20000, interval: 1000 });
  assert.equal((await publicCall('GET', '/users/me', undefined, await pageAccessToken(s))).code, 200);
});

test('WeChat by a pasted code signs in', async () => {
  await signOut();
  await openLoginDialog(s);
  const { code } = await wechatAuthorise();
  await typeInto(s, '粘贴浏览器中的授权码', ` ${code} `);
  await clickText(s, '[data-testid=wechat-tab] button', '登录');
  await waitFor(async () => !(await dialogOpen(s)) && !(await guestBanner(s)), { message: 'WeChat sign-in', timeout: 15000 });
  assert.match((await pageUser(s)).nickname, /^微信用户/);
});

test('a launch with the deep link signs in; a link with an unknown state is ignored', async () => {
  await signOut();
  await openLoginDialog(s);
  const attempt = await wechatAuthorise();
  await waitForLocalStorageOnDisk(app, attempt.state);
  // A second authorisation whose link carries a state this program never issued.
  const forged = await wechatAuthorise();
  await app.stop();

  const link = (a, state) => `com.quillet.app://auth?code=${encodeURIComponent(a.code)}&state=${encodeURIComponent(state)}`;
  app = await launchApp({ home, args: [link(forged, 'not-ours')] });
  s = app.session;
  await waitFor(() => guestBanner(s), { message: 'still a guest', timeout: 20000 });
  await new Promise((r) => setTimeout(r, 1500));
  assert.ok(await guestBanner(s));
  assert.ok(!(await bodyText(s)).includes('微信授权成功'));
  await app.stop();

  app = await launchApp({ home, args: [link(attempt, attempt.state)] });
  s = app.session;
  await waitFor(async () => (await bodyText(s)).includes('登录成功'), { message: 'deep-link sign-in', timeout: 20000 });
  await waitFor(async () => !(await guestBanner(s)), { message: 'guest banner gone' });
  assert.match((await pageUser(s)).nickname, /^微信用户/);
  // The ignored link's code was never used.
  assert.equal((await publicCall('POST', '/auth/wechat', { code: forged.code, type: 'open' })).code, 200);
});

test('an expired session shows one toast and the sign-in dialog', async () => {
  await advanceClock(31 * 24 * 3600);  // past both tokens
  await s.invoke('plugin:event|emit', { event: 'quillet:store-changed', payload: {} });
  await waitFor(() => dialogOpen(s), { message: 'sign-in dialog', timeout: 15000 });
  await new Promise((r) => setTimeout(r, 1500));
  const toasts = await s.execute(
    "return Array.from(document.querySelectorAll('[role=alert]')).filter((e) => e.textContent.trim() === '登录已过期，请重新登录').length;",
  );
  assert.equal(toasts, 1);
  assert.equal(await s.execute("return document.querySelectorAll('[data-testid=login-dialog]').length;"), 1);
});
