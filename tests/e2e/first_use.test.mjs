// What a new user meets first, in the real program with the stand-in service:
// the agreement links, quick capture typed into fast, readable failures with
// the service stopped, and an avatar picture uploaded and kept.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchApp, startService, tempHome, SERVICE_ORIGIN } from './lib/app.mjs';
import { announceStoreChange, boardCards, dismissAiGuide, pageToken, serviceCall, signInPage, waitForLocalStorageOnDisk } from './lib/board.mjs';
import { clickText, dialogOpen, openLoginDialog, serviceEmailLogin, typeInto } from './lib/account.mjs';
import { waitFor } from './lib/webdriver.mjs';

const home = tempHome();
const serviceData = tempHome('quillet-svc-');
const ADMIN = 'legal-admin@quillet.test';
let service;
let app;
let s;

const startOurService = () => startService({ dataDir: serviceData, extraArgs: ['--admin-emails', ADMIN] });

async function openBoard() {
  await waitFor(() => s.execute("return !!document.querySelector('[data-testid=task-board]');"), { message: 'task board', timeout: 20000 });
  await dismissAiGuide(s);
}

/** Stops the service by its pid, as a crash or a lost network would. */
async function killService() {
  const exited = new Promise((r) => service.proc.once('exit', r));
  process.kill(service.proc.pid, 'SIGKILL');
  await exited;
}

async function pressKey(key) {
  await s.cmd('POST', '/actions', {
    actions: [{ type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: key }, { type: 'keyUp', value: key }] }],
  });
  await s.cmd('DELETE', '/actions');
}

/** What a failure must never put on screen. */
function assertReadable(text, where, token) {
  assert.ok(text && text.trim(), `${where}: some text`);
  for (const noise of ['raw=', '{', '}', 'Network error', 'http://', 'quillet://', 'stack']) {
    assert.ok(!text.includes(noise), `${where} shows "${noise}": ${text}`);
  }
  assert.doesNotMatch(text, /\bat\s+\S+[:(]/, `${where} shows a stack line: ${text}`);
  if (token) assert.ok(!text.includes(token) && !text.includes(token.slice(0, 16)), `${where} shows the token`);
  assert.ok(text.length < 200, `${where} is short: ${text}`);
}

before(async () => {
  service = await startOurService();
  app = await launchApp({ home });
  s = app.session;
  await openBoard();
});
after(async () => {
  await app?.stop();
  await service?.stop();
});

test('the agreement links show the document in force inside the dialog, with a way back', async () => {
  const admin = await serviceEmailLogin(ADMIN);
  const publish = (type, content, version) => serviceCall(admin.accessToken, 'POST', '/admin/legal', { type, content, version });
  await publish('terms', '旧版条款', '1.0');
  const current = await publish('terms', '第一条 使用本软件即表示同意。\n第二条 数据保存在本地与云端。', '1.1');
  await serviceCall(admin.accessToken, 'PUT', `/admin/legal/${current.id}`, { isActive: true });

  await openLoginDialog(s);
  await clickText(s, '[data-testid=login-dialog] button', '《用户协议》');
  const shown = await waitFor(() => s.execute("return document.querySelector('[data-testid=legal-content]')?.innerText ?? null;"), { message: 'the agreement' });
  assert.equal(shown.trim(), '第一条 使用本软件即表示同意。\n第二条 数据保存在本地与云端。');
  const view = await s.execute("return document.querySelector('[data-testid=legal-document]').innerText;");
  assert.ok(view.includes('用户协议') && view.includes('版本 1.1'), view);

  await clickText(s, '[data-testid=legal-document] button', '返回');
  await waitFor(() => s.execute("return !document.querySelector('[data-testid=legal-document]') && document.body.innerText.includes('欢迎使用岚笺');"), { message: 'back in the sign-in dialog' });

  // Nothing published: a clear sentence.
  await clickText(s, '[data-testid=login-dialog] button', '《隐私政策》');
  const missing = await waitFor(() => s.execute("return document.querySelector('[data-testid=legal-document] [role=status]')?.textContent ?? null;"), { message: 'the missing document' });
  assert.equal(missing, '该文档暂未发布，请稍后再看');
  await pressKey('\uE00C');
  await waitFor(() => s.execute("return !document.querySelector('[data-testid=legal-document]') && !!document.querySelector('[data-testid=login-dialog]');"), { message: 'Esc goes back' });
  await clickText(s, '[data-testid=login-dialog] button', '稍后再说');
  await waitFor(async () => !(await dialogOpen(s)), { message: 'dialog closed' });
});

test('text typed right after Enter in quick capture stays, and the box stays open', async () => {
  await s.click(await s.find('[data-testid=quick-capture-button]'));
  const input = await waitFor(() => s.find('[data-testid=quick-capture-input]'), { message: 'quick capture input' });
  await waitFor(() => s.execute("return document.activeElement?.dataset.testid === 'quick-capture-input';"), { message: 'focused input' });
  await s.type(input, '买牛奶\uE007再买面包');
  await waitFor(async () => (await boardCards(s)).some((c) => c.title === '买牛奶'), { message: 'the first task created' });
  // Well past the box's closing delay, it is open and holds the new text.
  const since = performance.now();
  await waitFor(async () => {
    const value = await s.execute("return document.querySelector('[data-testid=quick-capture-input]')?.value ?? null;");
    assert.equal(value, '再买面包', 'the text typed after Enter');
    return performance.now() - since > 3000;
  }, { message: 'the box still open', timeout: 10000, interval: 250 });
  await s.type(input, '\uE007');
  await waitFor(async () => (await boardCards(s)).some((c) => c.title === '再买面包'), { message: 'the second task created' });
  await waitFor(async () => !(await s.execute("return !!document.querySelector('[data-testid=quick-capture]');")), { message: 'the box closed on its own' });
});

test('with the service stopped, the sign-in dialog says so in a short sentence', async () => {
  await killService();
  try {
    await openLoginDialog(s);
    await clickText(s, '[role=tab]', '验证码登录');
    await typeInto(s, '邮箱地址', 'nobody@quillet.test');
    await clickText(s, 'button', '发送验证码');
    const message = await waitFor(() => s.execute("return document.querySelector('[data-testid=login-dialog] [role=alert]')?.textContent ?? null;"),
      { message: 'the failure in the dialog', timeout: 30000 });
    assertReadable(message, 'the sign-in dialog');
    assert.equal(message, '无法连接服务器，请检查网络后重试');
    const card = await s.execute(`const card = document.querySelector('[data-testid=login-dialog]').getBoundingClientRect();
      const line = document.querySelector('[data-testid=login-dialog] [role=alert]').getBoundingClientRect();
      return line.left >= card.left && line.right <= card.right;`);
    assert.ok(card, 'the message stays inside the card');
    await clickText(s, '[data-testid=login-dialog] button', '稍后再说');
  } finally {
    service = await startOurService();
  }
});

test('an avatar picture uploaded in the settings is stored by the service and shown after a restart', async () => {
  const token = await signInPage(s, 'avatar-e2e@quillet.test');
  await s.execute("window.location.hash = '#/settings';");
  await clickText(s, 'button', '编辑资料');
  await waitFor(() => s.find('[data-testid=avatar-file]'), { message: 'the profile editor' });
  // A picture as the file chooser would hand it over.
  await s.run(`
    const canvas = document.createElement('canvas');
    canvas.width = 300; canvas.height = 200;
    const g = canvas.getContext('2d');
    g.fillStyle = '#e11d48'; g.fillRect(0, 0, 300, 200);
    g.fillStyle = '#2563eb'; g.fillRect(100, 50, 100, 100);
    const blob = await new Promise((r) => canvas.toBlob(r, 'image/png'));
    const transfer = new DataTransfer();
    transfer.items.add(new File([blob], 'me.png', { type: 'image/png' }));
    const input = document.querySelector('[data-testid=avatar-file]');
    input.files = transfer.files;
    input.dispatchEvent(new Event('change', { bubbles: true }));`);
  await waitFor(() => s.execute("return document.querySelector('[data-testid=profile-editor] img[alt=头像]')?.src.startsWith('data:image/jpeg') ?? false;"), { message: 'the preview' });
  await clickText(s, '[data-testid=profile-editor] button', '保存');

  const me = await waitFor(async () => {
    const user = await serviceCall(token, 'GET', '/users/me');
    return user.avatar ? user : null;
  }, { message: 'the avatar at the service', timeout: 15000 });
  assert.match(me.avatar, /\/uploads\/[^/]+$/);
  const stored = await fetch(new URL(me.avatar, SERVICE_ORIGIN));
  assert.equal(stored.status, 200);
  const bytes = new Uint8Array(await stored.arrayBuffer());
  assert.deepEqual([bytes[0], bytes[1], bytes[2]], [0xff, 0xd8, 0xff], 'a JPEG picture');
  const errorShown = await s.execute("return document.querySelector('[data-testid=profile-editor]')?.innerText.includes('Network error') ?? false;");
  assert.equal(errorShown, false);

  await waitForLocalStorageOnDisk(app, me.avatar.split('/').pop());
  await app.stop();
  app = await launchApp({ home });
  s = app.session;
  await openBoard();
  await s.execute("window.location.hash = '#/settings';");
  const src = await waitFor(() => s.execute(`const img = document.querySelector('img[alt=头像]');
    return img && img.complete && img.naturalWidth > 0 ? img.src : null;`), { message: 'the avatar shown after the restart', timeout: 15000 });
  assert.ok(src.endsWith(me.avatar.split('/').pop()), src);
});

test('with the service stopped, the sync banner and the notification panel stay readable', async () => {
  const token = await pageToken(s);
  await s.execute("window.location.hash = '#/';");
  await openBoard();
  await killService();
  try {
    await s.click(await s.find('button[aria-label=通知]'));
    const panel = await waitFor(() => s.execute("return document.querySelector('p.text-red-500')?.textContent ?? null;"), { message: 'the panel\'s failure', timeout: 30000 });
    assertReadable(panel, 'the notification panel', token);

    await announceStoreChange(s);
    const banner = await waitFor(async () => {
      const texts = await s.execute("return Array.from(document.querySelectorAll('[role=alert]')).map((e) => e.innerText);");
      return texts.find((t) => t.includes('无法连接服务器')) ?? null;
    }, { message: 'the sync banner', timeout: 60000 });
    assertReadable(banner.replace('✕', ''), 'the sync banner', token);
    // The whole page: no noise anywhere.
    const all = await s.execute('return document.body.innerText;');
    for (const noise of ['raw=', 'Network error', token]) assert.ok(!all.includes(noise), `the page shows ${noise}`);
  } finally {
    service = await startOurService();
  }
});
