// The assistant's answers in the real program: a language model set as the default
// provider in the console answers the conversation (a fake OpenAI-compatible
// server started here), and a schedule keeps a fixed-time meeting where it was,
// whether it is opened from the board's button or from a reply in the conversation.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { launchApp, startService } from './lib/app.mjs';
import { freePort, waitFor } from './lib/webdriver.mjs';
import { setFormField } from './lib/account.mjs';
import { openAiPanel, sendToAssistant, waitForAssistantReply } from './lib/assistant.mjs';
import { announceStoreChange, findByText, localDay, serviceCall, serviceControl, signInPage, waitForCard } from './lib/board.mjs';

const ADMIN = 'admin@answers.test';
const API_KEY = 'sk-e2e-model-secret-0123456789';
const MODEL_TITLE = '整理季度总结（模型）';

let service;
let app;
let s;
let token;
let model;

/** A small OpenAI-compatible server: streams a draft, or answers a breakdown whole. */
async function startModel() {
  const requests = [];
  const port = await freePort();
  const server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (d) => (body += d));
    req.on('end', async () => {
      const parsed = JSON.parse(body || '{}');
      requests.push({ path: req.url, authorization: req.headers.authorization, body: parsed });
      if (req.method !== 'POST' || req.url !== '/v1/chat/completions') {
        res.writeHead(404).end();
        return;
      }
      if (parsed.stream) {
        res.writeHead(200, { 'Content-Type': 'text/event-stream' });
        const text = `好的，已整理：\n\`\`\`json\n${JSON.stringify({ title: MODEL_TITLE, importance: 'high', tags: ['模型'] })}\n\`\`\`\n`;
        for (let i = 0; i < text.length; i += 7) {
          res.write(`data: ${JSON.stringify({ choices: [{ delta: { content: text.slice(i, i + 7) } }] })}\n\n`);
          await new Promise((r) => setTimeout(r, 5));
        }
        res.end('data: [DONE]\n\n');
        return;
      }
      const content = JSON.stringify({
        parentTask: { title: '准备发布会', description: '' },
        subtasks: [{ title: '模型步骤一', duration: 20, importance: 'high' }, { title: '模型步骤二' }],
      });
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify({ choices: [{ message: { role: 'assistant', content } }] }));
    });
  });
  await new Promise((r) => server.listen(port, '127.0.0.1', r));
  const close = () =>
    new Promise((r) => {
      server.closeAllConnections();
      server.close(() => r());
    });
  return { url: `http://127.0.0.1:${port}/v1`, requests, close };
}

const text = (css) => s.execute('return document.querySelector(arguments[0])?.textContent ?? null;', css);
const exists = (css) => s.execute('return !!document.querySelector(arguments[0]);', css);
const clickText = async (css, label) => s.click(await findByText(s, css, label));
const api = (method, apiPath, body) => serviceCall(token, method, apiPath, body);

const setField = (css, value) => setFormField(s, css, value);

async function openBoard() {
  await s.execute("location.hash = '#/';");
  await waitFor(() => exists('[data-testid=task-board]'), { message: 'task board', timeout: 20000 });
}

const openPanel = () => openAiPanel(s);
const send = (message) => sendToAssistant(s, message);
const waitForReply = (expected) => waitForAssistantReply(s, expected, 20000);

before(async () => {
  model = await startModel();
  // Tokens outlive the clock moves of the schedule test.
  service = await startService({ extraArgs: ['--admin-emails', ADMIN, '--token-ttl', '172800'] });
  app = await launchApp();
  s = app.session;
  await waitFor(() => s.execute("return localStorage.getItem('web:quillet_access_token');"), { message: 'guest sign-in', timeout: 20000 });
  token = await signInPage(s, ADMIN);
});
after(async () => {
  await app?.stop();
  await service?.stop();
  await model?.close();
});

test('a schedule keeps a fixed-time meeting where it was, from the board and from a reply', async () => {
  await serviceControl('/test/clock', { now: localDay(0, 19).toISOString() });
  try {
    const start = localDay(1, 15).toISOString();
    const due = localDay(1, 16).toISOString();
    const meeting = await api('POST', '/tasks', { title: '周会', startDate: start, dueDate: due, taskState: 'todo', importance: 'high' });
    const report = await api('POST', '/tasks', { title: '写报告', duration: 60, taskState: 'todo' });
    await announceStoreChange(s);
    await openBoard();
    // The board holds the new tasks before they are adopted through it.
    await waitForCard(s, meeting.id, (cards) => cards.length > 0, 'card of the meeting');

    await s.click(await s.find('[data-testid=smart-schedule-button]'));
    const panel = await waitFor(() => text('[data-testid=schedule-result-panel]'), { message: 'the schedule panel' });
    // Tomorrow's slots, with their day; the meeting at its own time.
    assert.match(panel, /高能时段 \(明天 09:00-11:30\)/);
    assert.match(panel, /平稳时段 \(明天 11:30-18:00\)/);
    assert.match(panel, /固定 明天 15:00-16:00/);
    await clickText('[data-testid=schedule-result-panel] button', '✨ 全部采纳');
    await waitFor(async () => ((await text('[data-testid=schedule-result-panel]')).match(/✓ 已采纳/g) ?? []).length === 2, { message: 'both adopted' });

    const tasks = await api('GET', '/tasks?limit=500');
    const kept = tasks.find((t) => t.id === meeting.id);
    assert.equal(kept.startDate, start);
    assert.equal(kept.dueDate, due);
    const moved = tasks.find((t) => t.id === report.id);
    assert.equal(moved.dueDate, localDay(1, 10).toISOString(), 'the report goes into tomorrow morning');
    await clickText('[data-testid=schedule-result-panel] button', '忽略');

    // Asked for in the conversation, the schedule opens from the reply.
    await openPanel();
    await send('帮我安排一下今天');
    await waitForReply('已为您生成今日智能排程建议，点击下方按钮查看：');
    assert.equal(await exists('[data-testid=schedule-result-panel]'), false);
    await s.click(await s.find('[data-testid=ai-show-schedule]'));
    const fromReply = await waitFor(() => text('[data-testid=schedule-result-panel]'), { message: 'the schedule from the reply' });
    assert.match(fromReply, /周会/);
    assert.match(fromReply, /固定 明天 15:00-16:00/);
    await clickText('[data-testid=schedule-result-panel] button', '忽略');
  } finally {
    await serviceControl('/test/clock', { reset: true });
  }
});

test('a model set as the default provider in the console answers the assistant, and its key stays with the service', async () => {
  await s.execute("location.hash = '#/admin';");
  await clickText('[role=tab]', 'AI 模型');
  await clickText('button', '+ 新增 Provider');
  await s.type(await s.find('[data-testid=provider-form] [name=name]'), '本地模型');
  await setField('[data-testid=provider-form] [name=provider]', 'openai');
  await setField('[data-testid=provider-form] [name=baseUrl]', model.url);
  await s.type(await s.find('[data-testid=provider-form] [name=apiKey]'), API_KEY);
  await s.type(await s.find('[data-testid=provider-form] [name=model]'), 'fake-gpt');
  await clickText('button', '保存');
  await waitFor(() => s.execute("return !!document.querySelector('[data-testid=provider-row] [data-testid=provider-default]');"), { message: 'the default provider' });

  await openBoard();
  await openPanel();
  await send('下周写一份季度总结');
  await waitForReply('已理解您的需求，为您生成以下任务：');
  const title = await s.execute(`const editors = document.querySelectorAll('[data-testid=ai-messages] [data-testid=task-draft-editor]');
    return editors[editors.length - 1].querySelector('[data-testid=draft-title]').value;`);
  assert.equal(title, MODEL_TITLE);

  await send('帮我拆解"准备发布会"');
  await waitForReply('已为您拆解出 2 个子任务：');
  assert.match(await text('[data-testid=subtask-list]'), /模型步骤一.*模型步骤二/s);

  const streamed = model.requests.find((r) => r.body.stream);
  assert.ok(streamed, 'the draft was streamed from the model');
  assert.equal(streamed.authorization, `Bearer ${API_KEY}`);
  assert.equal(streamed.body.model, 'fake-gpt');
  assert.equal(streamed.body.messages.at(-1).content, '下周写一份季度总结');
  const providers = await api('GET', '/admin/ai/providers');
  assert.ok(!JSON.stringify(providers).includes(API_KEY));
  assert.ok(!service.output().includes(API_KEY), 'the key is never logged');
});

test('a model that fails leaves the answer to the rules', async () => {
  await model.close();
  await send('明天下午三点开会');
  await waitForReply('已理解您的需求，为您生成以下任务：');
  const title = await s.execute(`const editors = document.querySelectorAll('[data-testid=ai-messages] [data-testid=task-draft-editor]');
    return editors[editors.length - 1].querySelector('[data-testid=draft-title]').value;`);
  assert.equal(title, '开会');
  assert.ok(!service.output().includes(API_KEY), 'the key is never logged');
});
