// The AI assistant in the real program with the stand-in service: a guest is
// sent to sign in; signed in, a sentence becomes a task, a task is broken
// down into scheduled subtasks (under an existing parent or a new one), the
// daily schedule is adopted or refused, a stalled stream ends, and the
// energy settings survive a restart.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchApp, startService, tempHome } from './lib/app.mjs';
import { waitFor } from './lib/webdriver.mjs';
import { openAiPanel, sendToAssistant, waitForAssistantReply } from './lib/assistant.mjs';
import {
  announceStoreChange,
  boardCards,
  findByText,
  localDay,
  pageToken,
  serviceCall,
  serviceControl,
  signInPage,
  waitForCard,
  waitForLocalStorageOnDisk,
} from './lib/board.mjs';

const home = tempHome();
let service;
let app;
let s;
let token;

const api = (method, apiPath, body) => serviceCall(token, method, apiPath, body);
const allTasks = () => api('GET', '/tasks?limit=500');
const control = serviceControl;
const text = (css) => s.execute('return document.querySelector(arguments[0])?.textContent ?? null;', css);
const exists = (css) => s.execute('return !!document.querySelector(arguments[0]);', css);

async function openBoard() {
  await waitFor(() => exists('[data-testid=task-board]'), { message: 'task board', timeout: 20000 });
  token = await pageToken(s);
}

async function signIn(email) {
  token = await signInPage(s, email);
}

const openPanel = () => openAiPanel(s);
const send = (message) => sendToAssistant(s, message);
const waitForReply = (expected, timeout) => waitForAssistantReply(s, expected, timeout);

before(async () => {
  // Tokens outlive the service clock's moves to a fixed hour of today, whatever the hour of the run.
  service = await startService({ extraArgs: ['--token-ttl', '172800'] });
  app = await launchApp({ home, keepAiGuide: true });
  s = app.session;
  await openBoard();
});
after(async () => {
  try { process.kill(service.proc.pid, 'SIGCONT'); } catch { /* gone */ }
  await app?.stop();
  await service?.stop();
});

test('a guest is sent to sign in from the guide and the edge button; the panel stays closed', async () => {
  await s.execute("window.__loginRequests = 0; window.addEventListener('quillet:open-login', () => window.__loginRequests++);");
  const guide = await waitFor(() => text('[data-testid=ai-guide]'), { message: 'the first-use guide' });
  assert.match(guide, /试试 Quillet AI 助手！/);
  assert.match(guide, /去登录/);
  await s.click(await findByText(s, '[data-testid=ai-guide] button', '稍后再说'));
  await waitFor(async () => !(await exists('[data-testid=ai-guide]')), { message: 'guide dismissed' });
  assert.equal(await s.execute("return localStorage.getItem('quillet:ai-guide-seen');"), 'true');

  await s.click(await s.find('[data-testid=ai-edge-button]'));
  assert.equal(await s.execute('return window.__loginRequests;'), 1);
  assert.equal(await exists('[data-testid=ai-side-panel]'), false);
  assert.equal(await exists('[data-testid=ai-side-panel-locked]'), false);

  await signIn('assistant-e2e@example.com');
});

test('明天下午三点开会 in the panel gives a draft 开会 tomorrow 15:00 and ✓ 确认创建 puts it on the board', async () => {
  await openPanel();
  // Below the title bar, under the toasts.
  const layout = await s.execute(`
    const panel = document.querySelector('[data-testid=ai-side-panel]').getBoundingClientRect();
    const bar = document.querySelector('[data-testid=title-bar]').getBoundingClientRect();
    return { top: panel.top, barBottom: bar.bottom, z: Number(getComputedStyle(document.querySelector('[data-testid=ai-side-panel]')).zIndex) };`);
  assert.ok(layout.top >= layout.barBottom, JSON.stringify(layout));
  assert.ok(layout.z < 100, JSON.stringify(layout));

  await send('明天下午三点开会');
  await waitForReply('已理解您的需求，为您生成以下任务：');
  const draft = await s.execute(`
    const editors = document.querySelectorAll('[data-testid=ai-messages] [data-testid=task-draft-editor]');
    const e = editors[editors.length - 1];
    return { title: e.querySelector('[data-testid=draft-title]').value, start: e.querySelector('[data-testid=draft-start]').value };`);
  const tomorrow = localDay(1, 15);
  const pad = (n) => String(n).padStart(2, '0');
  assert.deepEqual(draft, {
    title: '开会',
    start: `${tomorrow.getFullYear()}-${pad(tomorrow.getMonth() + 1)}-${pad(tomorrow.getDate())} 15:00`,
  });

  await s.click(await s.find('[data-testid=ai-confirm-draft]'));
  await waitForReply('✅ 任务「开会」已创建成功！');
  const card = await waitFor(async () => (await boardCards(s)).find((c) => c.title === '开会'), { message: 'card 开会' });
  assert.equal(card.column, 'tomorrow');
  const stored = (await allTasks()).find((t) => t.id === card.id);
  assert.equal(stored.startDate, tomorrow.toISOString());
});

test('a breakdown of an existing task puts five subtasks under it, the last ending at its due time, its tag and importance kept', async () => {
  const due = localDay(3, 17);
  const parent = await api('POST', '/tasks', {
    title: '准备Q2汇报PPT',
    importance: 'high',
    tags: ['工作'],
    dueDate: due.toISOString(),
    taskState: 'todo',
  });
  await announceStoreChange(s);
  await waitForCard(s, parent.id, (cards) => cards.length > 0, 'card of the parent');

  await send('帮我拆解"准备Q2汇报PPT"这个任务');
  await waitForReply('已为您拆解出 5 个子任务：');
  assert.equal(await s.execute('return document.querySelectorAll("[data-testid=subtask-list] li").length;'), 5);
  await waitFor(() => s.execute('return !document.querySelector("[data-testid=ai-confirm-breakdown]").disabled;'), { message: 'create enabled' });
  await s.click(await s.find('[data-testid=ai-confirm-breakdown]'));
  await waitForReply('✅ 已创建父任务「准备Q2汇报PPT」及 5 个子任务！');

  const tasks = await allTasks();
  const subtasks = tasks.filter((t) => t.parentId === parent.id);
  assert.equal(subtasks.length, 5);
  const last = subtasks.find((t) => t.title === '整理成果并交付');
  assert.equal(last.dueDate, due.toISOString());
  const kept = tasks.find((t) => t.id === parent.id);
  assert.deepEqual(kept.tags, ['工作']);
  assert.equal(kept.importance, 'high');
  assert.equal(kept.dueDate, due.toISOString());
});

test('a breakdown without an existing task creates the parent first', async () => {
  await send('帮我拆解"写年终总结"');
  await waitForReply('已为您拆解出 5 个子任务：');
  assert.match(await text('[data-testid=ai-due-required]'), /请先为父任务设置截止时间，才能创建子任务/);
  assert.equal(await s.execute('return document.querySelector("[data-testid=ai-confirm-breakdown]").disabled;'), true);

  const due = localDay(4, 12);
  const pad = (n) => String(n).padStart(2, '0');
  const dueInput = await s.find('[data-testid=ai-draft-bar] [data-testid=draft-due]');
  await s.click(dueInput);
  await s.type(dueInput, `${due.getFullYear()}-${pad(due.getMonth() + 1)}-${pad(due.getDate())} 12:00`);
  await s.type(dueInput, '\uE007');
  await waitFor(() => s.execute('return !document.querySelector("[data-testid=ai-confirm-breakdown]").disabled;'), { message: 'create enabled' });
  await s.click(await s.find('[data-testid=ai-confirm-breakdown]'));
  await waitForReply('✅ 已创建父任务「写年终总结」及 5 个子任务！');

  const tasks = await allTasks();
  const parents = tasks.filter((t) => t.title === '写年终总结');
  assert.equal(parents.length, 1);
  assert.equal(parents[0].dueDate, due.toISOString());
  const subtasks = tasks.filter((t) => t.parentId === parents[0].id);
  assert.equal(subtasks.length, 5);
  assert.equal(subtasks.find((t) => t.title === '整理成果并交付').dueDate, due.toISOString());
});

test('智能排程 shows the levels, 采纳 changes the task at the service, and a refusal shows a toast and no old panel', async () => {
  await s.click(await s.find('button[aria-label="收起"]'));
  await control('/test/clock', { now: localDay(0, 7).toISOString() });
  try {
    const expected = await api('POST', '/ai/schedule');
    const first = expected.data.mapped.L4[0];
    assert.ok(first, JSON.stringify(expected));

    await s.click(await s.find('[data-testid=smart-schedule-button]'));
    const panel = await waitFor(() => text('[data-testid=schedule-result-panel]'), { message: 'the schedule panel' });
    assert.match(panel, /今日智能排程建议/);
    assert.match(panel, /高能时段 \(09:00-11:30\)/);

    const adopt = await s.execute(
      'return document.querySelector("[data-testid=schedule-level-L4] [data-testid=schedule-item] button");',
    );
    await s.click(Object.values(adopt)[0]);
    await waitFor(() => text('[data-testid=schedule-level-L4] [data-testid=schedule-item]').then((t) => t?.includes('✓ 已采纳')), {
      message: 'marked adopted',
    });
    const stored = (await allTasks()).find((t) => t.id === first.id);
    assert.equal(stored.dueDate, first.suggestedDueDate);
    assert.equal(stored.order, 0);

    await s.click(await findByText(s, '[data-testid=schedule-result-panel] button', '忽略'));
    await control('/test/ai/next', { kind: 'unsuccessful', message: '模型暂时无法排程', route: 'schedule' });
    await s.click(await s.find('[data-testid=smart-schedule-button]'));
    await waitFor(async () => {
      const alerts = await s.execute("return Array.from(document.querySelectorAll('[role=alert]')).map((e) => e.textContent);");
      return alerts.some((a) => a.includes('模型暂时无法排程'));
    }, { message: 'the refusal toast' });
    assert.equal(await exists('[data-testid=schedule-result-panel]'), false);
    assert.match(await text('[data-testid=smart-schedule-button]'), /智能排程/);
  } finally {
    await control('/test/clock', { reset: true });
  }
});

test('offline disables the input; online enables it again', async () => {
  await openPanel();
  const setOnline = (online) =>
    s.execute(
      "Object.defineProperty(navigator, 'onLine', { configurable: true, get: () => arguments[0] }); window.dispatchEvent(new Event(arguments[0] ? 'online' : 'offline'));",
      online,
    );
  const inputState = () => s.execute('const i = document.querySelector("[data-testid=ai-input]"); return [i.disabled, i.placeholder].join(" ");');
  await setOnline(false);
  try {
    await waitFor(async () => (await inputState()) === 'true 离线中，AI功能暂不可用...', { message: 'the disabled input' });
  } finally {
    await setOnline(true);
  }
  await waitFor(async () => (await inputState()) === 'false 输入任务指令，AI帮你创建...', { message: 'the input back' });
});

test('the service stopped mid-stream: the turn ends with the failure message and the input comes back', { timeout: 120000 }, async () => {
  await control('/test/ai/next', { kind: 'slow', delayMs: 1500, route: 'stream' });
  await send('后天上午十点看牙医');
  await waitForReply('🤔 AI 正在思考中...');
  process.kill(service.proc.pid, 'SIGSTOP');
  try {
    await waitForReply('AI 服务暂时不可用，请稍后重试。', 90000);
    assert.equal(await exists('[data-testid=ai-loading]'), false);
    assert.equal(await s.execute('return document.querySelector("[data-testid=ai-input]").disabled;'), false);
  } finally {
    process.kill(service.proc.pid, 'SIGCONT');
  }
});

test('energy: a refused save shows 保存失败; 夜型人 saved reaches the service and shows four slots after a restart', async () => {
  // The page reads the preferences as the section opens; that read must be answered before the
  // refusal is scripted, or it takes the refusal. A stored 晨型人 shown on the page says it was.
  assert.equal((await api('PUT', '/ai/preferences', { chronotype: 'early_bird' })).data.chronotype, 'early_bird');
  await s.execute("location.hash = '#/settings';");
  await waitFor(() => s.execute("return document.querySelector('[data-testid=chronotype-early_bird]')?.getAttribute('aria-pressed') === 'true';"),
    { message: 'the stored 晨型人 shown', timeout: 15000 });
  // A refused save says so and never shows the saved mark.
  await waitFor(() => s.execute('return !document.querySelector("[data-testid=energy-save]").disabled;'), { message: 'save enabled' });
  await control('/test/ai/next', { kind: 'error', status: 500, message: '保存偏好失败', route: 'preferences' });
  await s.click(await s.find('[data-testid=energy-save]'));
  await waitFor(() => text('[data-testid=energy-save-failed]').then((t) => t === '保存失败'), { message: 'the failure mark' });
  assert.equal(await exists('[data-testid=energy-saved]'), false);

  await s.click(await s.find('[data-testid=chronotype-night_owl]'));
  await s.click(await s.find('[data-testid=energy-save]'));
  await waitFor(() => text('[data-testid=energy-saved]').then((t) => t === '✓ 已保存'), { message: 'saved mark' });
  const prefs = await api('GET', '/ai/preferences');
  assert.equal(prefs.data.chronotype, 'night_owl');
  assert.equal(prefs.data.energySlots.length, 4);

  await waitForLocalStorageOnDisk(app, token);
  await app.stop();
  app = await launchApp({ home, keepAiGuide: true });
  s = app.session;
  await openBoard();
  await s.execute("location.hash = '#/settings';");
  await waitFor(async () => {
    const shown = await s.execute(`return {
      chosen: document.querySelector('[data-testid=energy-settings] button[aria-pressed=true]')?.textContent,
      rows: document.querySelectorAll('[data-testid=energy-slot]').length };`);
    return shown.chosen === '夜型人高能 2 段' && shown.rows === 4;
  }, { message: 'night_owl with four slots after the restart', timeout: 15000 });
});
