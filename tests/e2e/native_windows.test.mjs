// Native commands and windows of the real program: sticky notes, the task
// editor, events, notifications, shortcuts, the HTTP client and the policy.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import http from 'node:http';
import { launchApp, tempHome, buildDir, SERVICE_ORIGIN } from './lib/app.mjs';
import { waitFor } from './lib/webdriver.mjs';
import { recordEvents, recordedEvents } from './lib/events.mjs';

let app;
let s;
let notifyDaemon;

before(async () => {
  // A notification daemon on the private session bus, recording its calls.
  notifyDaemon = spawn('/usr/bin/python3', ['-m', 'dbusmock', '--template', 'notification_daemon'], { stdio: 'ignore' });
  await waitFor(() => {
    try {
      execFileSync('gdbus', ['introspect', '--session', '--dest', 'org.freedesktop.Notifications', '--object-path', '/org/freedesktop/Notifications'], { stdio: 'ignore' });
      return true;
    } catch { return false; }
  }, { message: 'notification daemon' });
  app = await launchApp();
  s = app.session;
  await waitFor(async () => (await s.title()) === '岚笺 Quillet', { message: 'main page' });
  await recordEvents(s, ['sticky:moved', 'sticky:resized', 'sticky:closed', 'task-modal:closed', 'task:create']);
});

after(async () => {
  await app?.stop();
  notifyDaemon?.kill();
});

// A note's window is shown once its page has drawn; until then it has no place on screen.
const rectOf = async (label) => {
  await s.switchToLabel(label);
  await waitFor(() => s.shown(), { message: `${label} shown` });
  const r = await s.windowRect();
  await s.switchToLabel('main');
  return r;
};

test('notes without geometry fill the grid from (80, 80)', async () => {
  const slots = [[80, 80], [376, 80], [672, 80]];
  for (const [i, [x, y]] of slots.entries()) {
    await s.invoke('create_sticky_window', { taskId: `grid${i}` });
    const r = await rectOf(`sticky-grid${i}`);
    assert.deepEqual([r.x, r.y, r.width, r.height], [x, y, 280, 200]);
  }
});

test('a second request for an open note moves nothing', async () => {
  await s.invoke('create_sticky_window', { taskId: 'grid0', x: 900, y: 900 });
  await waitFor(() => app.logMessages().includes('sticky window already exists: sticky-grid0'), { message: 'log line' });
  const r = await rectOf('sticky-grid0');
  assert.deepEqual([r.x, r.y], [80, 80]);
});

test('moving and resizing a note reaches every window in logical units', async () => {
  await s.switchToLabel('sticky-grid1');
  await s.setWindowRect({ x: 500, y: 300 });
  await s.setWindowRect({ width: 320, height: 240 });
  await s.switchToLabel('main');
  const events = await waitFor(async () => {
    const ev = await recordedEvents(s);
    const moved = ev.some((e) => e.event === 'sticky:moved' && e.payload.taskId === 'grid1' && e.payload.x === 500 && e.payload.y === 300);
    const resized = ev.some((e) => e.event === 'sticky:resized' && e.payload.taskId === 'grid1' && e.payload.width === 320 && e.payload.height === 240);
    return moved && resized ? ev : null;
  }, { message: 'sticky:moved and sticky:resized' });
  assert.ok(events.length >= 2);
});

test('close_sticky_window broadcasts sticky:closed, then the note goes', async () => {
  await s.invoke('close_sticky_window', { taskId: 'grid2' });
  await waitFor(async () => (await recordedEvents(s)).some((e) => e.event === 'sticky:closed' && e.payload === 'grid2'), { message: 'sticky:closed' });
  await waitFor(async () => !(await s.windowLabels()).includes('sticky-grid2'), { message: 'note closed' });
});

test('a task id outside the label alphabet gives no note', async () => {
  const before = await s.windowLabels();
  await s.invoke('create_sticky_window', { taskId: 'abc#3' });
  await waitFor(() => app.logMessages().includes('create_sticky_window END') && app.logMessages().some((m) => m.startsWith('create_sticky_window build failed: ')), { message: 'build failure' });
  const lines = app.logLines();
  const start = lines.findIndex((l) => l.endsWith('[INFO] create_sticky_window START task_id=abc#3'));
  assert.ok(start >= 0);
  assert.match(lines[start + 1], /\[ERROR\] create_sticky_window build failed: /);
  assert.match(lines[start + 2], /\[INFO\] create_sticky_window END$/);
  assert.deepEqual(await s.windowLabels(), before);
});

test('a new note is the prepared hidden window, given its task, and another is prepared', async () => {
  const spare = await s.switchToLabel('sticky-spare', 20000);
  // Drawn off screen: its page is up, its window not shown.
  await waitFor(() => s.execute("return document.visibilityState === 'visible';"), { message: 'the prepared page drawn' });
  assert.equal(await s.shown(), false);
  assert.match(await s.url(), /#\/sticky\?prepared=1$/);
  await s.switchToLabel('main');

  await s.invoke('create_sticky_window', { taskId: 'ready1' });
  await waitFor(() => app.logMessages().includes('sticky window built successfully: sticky-ready1 (prepared)'), { message: 'log line' });
  assert.equal(await s.labelOf(spare), 'sticky-ready1');
  assert.match(await s.url(), /#\/sticky\?taskId=ready1$/);
  await waitFor(() => s.shown(), { message: 'the note shown' });
  const r = await s.windowRect();
  assert.deepEqual([r.x, r.y, r.width, r.height], [672, 80, 280, 200], 'the next grid slot');
  // Its moves are the task's.
  await s.setWindowRect({ x: 700, y: 400 });
  await s.switchToLabel('main');
  await waitFor(async () => (await recordedEvents(s)).some((e) => e.event === 'sticky:moved' && e.payload.taskId === 'ready1' && e.payload.x === 700),
    { message: 'sticky:moved of ready1' });

  const next = await s.switchToLabel('sticky-spare', 20000);
  assert.notEqual(next, spare);
  await s.switchToLabel('main');
  await s.invoke('close_sticky_window', { taskId: 'ready1' });
  await waitFor(async () => !(await s.windowLabels()).includes('sticky-ready1'), { message: 'note closed' });
});

test('a second task editor replaces the first', async () => {
  await s.invoke('create_task_modal_window', { mode: 'create' });
  await s.switchToLabel('task-modal');
  await s.switchToLabel('main');
  await s.invoke('create_task_modal_window', { mode: 'edit', taskId: 't-1' });
  await waitFor(async () => (await recordedEvents(s)).some((e) => e.event === 'task-modal:closed'), { message: 'task-modal:closed' });
  await waitFor(async () => {
    await s.switchToLabel('task-modal');
    const url = await s.url();
    await s.switchToLabel('main');
    return url.endsWith('index.html#/task-modal?mode=edit&taskId=t-1');
  }, { message: 'the new editor' });
  const labels = await s.windowLabels();
  await s.switchToLabel('main');
  assert.equal(labels.filter((l) => l === 'task-modal').length, 1);
});

test('send_notification reaches the notification daemon', async () => {
  await s.invoke('send_notification', { title: '提醒', body: '开会' });
  const calls = execFileSync('gdbus', ['call', '--session', '--dest', 'org.freedesktop.Notifications', '--object-path', '/org/freedesktop/Notifications', '--method', 'org.freedesktop.DBus.Mock.GetCalls'], { encoding: 'utf8' });
  assert.match(calls, /'Notify'/);
  assert.match(calls, /提醒/);
  assert.match(calls, /开会/);
});

test('Ctrl+N emits task:create once', async () => {
  execFileSync('xdotool', ['key', 'ctrl+n']);
  await waitFor(async () => (await recordedEvents(s)).some((e) => e.event === 'task:create'), { message: 'task:create' });
  await new Promise((r) => setTimeout(r, 300));
  assert.equal((await recordedEvents(s)).filter((e) => e.event === 'task:create').length, 1);
});

test('the HTTP client streams, keeps to the service origin, and the policy refuses', async (t) => {
  // A chunked answer on the service origin: the second chunk waits until the
  // page has read the first.
  let release;
  const released = new Promise((r) => (release = r));
  const server = http.createServer(async (req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/plain' });
    res.write('first;');
    await released;
    res.end('second');
  });
  const origin = new URL(SERVICE_ORIGIN);
  await new Promise((r) => server.listen(Number(origin.port), origin.hostname, r));
  t.after(() => server.close());

  const rid = await s.invoke('plugin:http|fetch', { clientConfig: { method: 'GET', url: `${SERVICE_ORIGIN}/stream`, headers: [], data: null } });
  const head = await s.invoke('plugin:http|fetch_send', { rid });
  assert.equal(head.status, 200);
  const first = await s.invoke('plugin:http|fetch_read_body', { rid });
  assert.equal(Buffer.from(first.data, 'base64').toString(), 'first;');
  release();
  let rest = '';
  for (;;) {
    const chunk = await s.invoke('plugin:http|fetch_read_body', { rid });
    rest += Buffer.from(chunk.data, 'base64').toString();
    if (chunk.done) break;
  }
  assert.equal(rest, 'second');

  await assert.rejects(
    s.invoke('plugin:http|fetch', { clientConfig: { method: 'GET', url: 'http://127.0.0.1:1/x', headers: [], data: null } }),
    /url not allowed on the configured scope: http:\/\/127\.0\.0\.1:1\/x/,
  );
  await assert.rejects(s.invoke('plugin:window|set_size', { label: 'main' }), /Command plugin:window\|set_size not allowed by ACL/);
  await assert.rejects(s.invoke('no_such_command'), /Command no_such_command not found/);
});

test('a second instance reports its three shortcut registrations as failed and runs on', async () => {
  const home = tempHome();
  const second = spawn(`${buildDir}/quillet`, [], {
    env: { ...process.env, XDG_DATA_HOME: `${home}/data`, XDG_CONFIG_HOME: `${home}/config`, XDG_CACHE_HOME: `${home}/cache` },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let stderr = '';
  second.stderr.on('data', (d) => (stderr += d));
  try {
    await waitFor(() => ['toggle', 'new_task', 'new_sticky'].every((n) => stderr.includes(`[shortcut] ${n} register failed (non-fatal): `)), { message: 'three failure lines' });
    assert.equal(second.exitCode, null, 'the second instance keeps running');
  } finally {
    second.kill('SIGKILL');
  }
  // The first instance still owns Ctrl+N.
  execFileSync('xdotool', ['key', 'ctrl+n']);
  await waitFor(async () => (await recordedEvents(s)).filter((e) => e.event === 'task:create').length === 2, { message: 'task:create from the first instance' });
});
