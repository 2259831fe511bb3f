// The operator console in the real program with the stand-in service:
// who may open it, the statistics, the user list's pager and search, legal
// document versions, and a provider whose key stays with the service.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchApp, startService } from './lib/app.mjs';
import { waitFor } from './lib/webdriver.mjs';
import { setFormField } from './lib/account.mjs';
import { findByText, serviceCall } from './lib/board.mjs';
import { servicePost as post, signInPage as signIn } from './lib/signin.mjs';

const ADMIN = 'admin@console.test';
const USER = 'plain@console.test';
const API_KEY = 'sk-e2e-console-secret-1234567890';

let service;
let app;
let s;
let adminToken;

const signInPage = (email) => signIn(s, email);
const pageText = () => s.execute('return document.body.innerText;');
const hash = () => s.execute('return location.hash;');
const clickText = async (css, text) => s.click(await findByText(s, css, text));
const openTab = (label) => clickText('[role=tab]', label);

/** The button labelled `label` inside the element matching `css` whose text contains `text`. */
async function buttonIn(css, text, label) {
  const ref = await waitFor(() => s.execute(
    `const box = Array.from(document.querySelectorAll(arguments[0])).find((e) => e.textContent.includes(arguments[1]));
     return box ? Array.from(box.querySelectorAll('button')).find((b) => b.textContent === arguments[2]) || null : null;`,
    css, text, label,
  ), { message: `"${label}" in ${css} with "${text}"` });
  return Object.values(ref)[0];
}

const setField = (css, value) => setFormField(s, css, value);

before(async () => {
  service = await startService({ extraArgs: ['--admin-emails', ADMIN] });
  app = await launchApp();
  s = app.session;
  await waitFor(() => s.execute("return localStorage.getItem('web:quillet_access_token');"), { message: 'guest sign-in', timeout: 20000 });
});
after(async () => {
  await app?.stop();
  await service?.stop();
});

test('a user without the administrator role sent to #/admin lands on #/', async () => {
  await signInPage(USER);
  await waitFor(() => s.execute('return !!document.querySelector(\'a[aria-label="任务看板"]\');'), { message: 'the rail' });
  assert.equal(await s.execute('return !!document.querySelector(\'a[aria-label="运营后台"]\');'), false);
  await s.execute("location.hash = '#/admin';");
  await waitFor(async () => (await hash()) === '#/', { message: 'back on the board' });
  assert.ok(!(await pageText()).includes('Quillet 运营后台'));
});

test('the rail opens the console for an administrator; the cards match the service', async () => {
  adminToken = await signInPage(ADMIN);
  const link = await waitFor(() => s.find('a[aria-label="运营后台"]').catch(() => null), { message: 'the console entry', timeout: 15000 });
  await s.click(link);
  await waitFor(async () => (await pageText()).includes('Quillet 运营后台'), { message: 'the console' });
  assert.equal(await hash(), '#/admin');
  assert.equal(await s.execute("return !!document.querySelector('nav[aria-label=\"主导航\"]');"), false, 'drawn without the rail');
  assert.ok((await pageText()).includes(ADMIN));
  const cards = await waitFor(
    () => s.execute(`
      const value = (key) => document.querySelector('[data-testid=stat-' + key + '] [data-testid=stat-value]')?.textContent;
      const v = ['totalUsers', 'todayNewUsers', 'todayActiveUsers'].map(value);
      return v.every((x) => x !== undefined) ? v.map(Number) : null;`),
    { message: 'the statistics cards' },
  );
  const stats = await serviceCall(adminToken, 'GET', '/admin/stats');
  assert.deepEqual(cards, [stats.totalUsers, stats.todayNewUsers, stats.todayActiveUsers]);
  assert.ok(stats.totalUsers >= 2, 'the first guest and the administrator at least');
});

test('with many users the pager shows; typing a search on page 2 shows page 1 of the matches', async () => {
  await post('/test/users', { count: 30, prefix: 'seed' });
  await openTab('用户管理');
  const pager = () => s.execute(`
    const label = document.querySelector('[data-testid=admin-users-page]')?.textContent ?? null;
    const total = document.querySelector('[data-testid=admin-users-pager] span')?.textContent ?? null;
    const first = document.querySelector('[data-testid=admin-user-row]')?.textContent ?? null;
    return { label, total, first };`);
  await waitFor(async () => (await pager()).total === '共 33 条', { message: 'the pager over all users' });
  await clickText('button', '下一页');
  await waitFor(async () => (await pager()).label === '2 / 2', { message: 'page 2' });
  await s.type(await s.find('input[type=search]'), 'seed');
  const shown = await waitFor(async () => {
    const p = await pager();
    return p.total === '共 30 条' && p.label === '1 / 2' ? p : null;
  }, { message: 'page 1 of the matches' });
  assert.ok(shown.first.includes('seed-30@seed.test'), shown.first);
});

test('publishing privacy versions and putting one in force moves the marker', async () => {
  await openTab('隐私文件');
  // Each version in the order shown, with "*" on the one in force.
  const docs = () => s.execute(`
    return Array.from(document.querySelectorAll('[data-testid=legal-doc]')).map((d) =>
      d.querySelector('[data-testid=legal-version]').textContent + (d.querySelector('[data-testid=legal-active]') ? '*' : ''));`);
  const publish = async (text) => {
    // Line breaks are typed as the Enter key.
    await s.type(await s.find('textarea[aria-label="文档内容"]'), text.replace(/\n/g, '\uE007'));
    await clickText('button', '保存新版本');
  };
  await waitFor(async () => (await pageText()).includes('暂无文档'), { message: 'no documents yet' });
  await publish('隐私政策 第一版\n<b>不是标记</b>');
  await waitFor(async () => (await s.execute('return document.querySelector(\'input[aria-label="版本号"]\').value;')) === '1.1', { message: 'version advanced' });
  await publish('隐私政策 第二版');
  await waitFor(async () => (await docs()).length === 2, { message: 'two versions' });
  assert.deepEqual(await docs(), ['v1.1', 'v1.0*']);

  const putInForce = async (version, expected) => {
    await s.click(await buttonIn('[data-testid=legal-doc]', version, '设为生效'));
    await clickText('[role=dialog] button', '确定');
    await waitFor(async () => (await docs()).join() === expected.join(), { message: `${version} in force` });
  };
  await putInForce('v1.1', ['v1.1*', 'v1.0']);
  await putInForce('v1.0', ['v1.1', 'v1.0*']);

  await s.click(await buttonIn('[data-testid=legal-doc]', 'v1.0', '查看'));
  const content = await waitFor(() => s.execute("return document.querySelector('[data-testid=legal-content]')?.textContent ?? null;"), { message: 'expanded document' });
  assert.equal(content, '隐私政策 第一版\n<b>不是标记</b>');
});

test('a new openai provider is the default, its key never shows, and an untouched key survives an edit', async () => {
  await openTab('AI 模型');
  await waitFor(async () => (await pageText()).includes('暂无 Provider'), { message: 'no providers yet' });
  await clickText('button', '+ 新增 Provider');
  await s.type(await s.find('[data-testid=provider-form] [name=name]'), 'E2E OpenAI');
  await setField('[data-testid=provider-form] [name=provider]', 'openai');
  assert.equal(await s.execute("return document.querySelector('[data-testid=provider-form] [name=baseUrl]').value;"), 'https://api.openai.com/v1');
  await s.type(await s.find('[data-testid=provider-form] [name=apiKey]'), API_KEY);
  await s.type(await s.find('[data-testid=provider-form] [name=model]'), 'gpt-4o');
  await clickText('button', '保存');
  await waitFor(() => s.execute("return !document.querySelector('[data-testid=provider-form]') && !!document.querySelector('[data-testid=provider-row] [data-testid=provider-default]');"), { message: 'the default provider' });

  const [stored] = await serviceCall(adminToken, 'GET', '/admin/ai/providers');
  assert.equal(stored.isDefault, true);
  assert.equal(stored.apiKey, '****7890', 'the service lists only the masked key');
  const keyShown = async () => {
    const text = await pageText();
    return text.includes(API_KEY) || text.includes(stored.apiKey) || text.includes('console-secret');
  };
  assert.equal(await keyShown(), false);

  await clickText('[data-testid=provider-row] button', '编辑');
  await waitFor(async () => (await pageText()).includes('编辑 Provider'), { message: 'the edit form' });
  assert.equal(await s.execute("return document.querySelector('[data-testid=provider-form] [name=apiKey]').type;"), 'password');
  assert.equal(await keyShown(), false);
  await s.type(await s.find('[data-testid=provider-form] [name=model]'), '-mini');
  await clickText('button', '保存');
  await waitFor(async () => (await pageText()).includes('gpt-4o-mini'), { message: 'the edited row' });

  const [after] = await serviceCall(adminToken, 'GET', '/admin/ai/providers');
  assert.equal(after.model, 'gpt-4o-mini');
  assert.equal(after.apiKey, stored.apiKey, 'the stored key is kept');
  assert.equal(await keyShown(), false);
});
