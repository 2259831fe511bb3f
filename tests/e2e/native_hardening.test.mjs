// The native shell under hostile and heavy traffic: thousands of replies,
// frames of another origin, doubled redirects, a web process that dies, a
// notification daemon that takes its time, requests the page drops, a FIFO
// where the debug log should be.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { launchApp, tempHome, SERVICE_ORIGIN } from './lib/app.mjs';
import { waitFor } from './lib/webdriver.mjs';

const origin = new URL(SERVICE_ORIGIN);
const runtimeDir = tempHome('quillet-runtime-');
fs.chmodSync(runtimeDir, 0o700);

// The service origin, played by a server that records what reaches it.
const seen = [];
const closed = new Set();
const server = http.createServer((req, res) => {
  seen.push(`${req.method} ${req.url}`);
  const url = new URL(req.url, SERVICE_ORIGIN);
  if (url.pathname.startsWith('/size/')) {
    const n = Number(url.pathname.slice(6));
    res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': n });
    res.end(Buffer.alloc(n, 'quillet-'));
  } else if (url.pathname === '/frame') {
    // A page of another origin that tries to reach native code.
    res.writeHead(200, { 'Content-Type': 'text/html' });
    res.end(`<!doctype html><script>
      const tell = (m) => parent.postMessage(String(m), '*');
      try { parent.__QUILLET_IPC__; tell('reached the bridge object'); } catch (e) { /* cross-origin: expected */ }
      try {
        const h = window.webkit.messageHandlers.quillet;
        const args = { level: 'INFO', message: 'from the iframe' };
        Promise.all([
          h.postMessage({ cmd: 'log_message', args }),
          h.postMessage(JSON.stringify({ id: 1, cmd: 'log_message', args })),
        ]).then(() => tell('answered'), (e) => tell('refused: ' + e));
      } catch (e) { tell('unreachable: ' + e); }
    </script>`);
  } else if (url.pathname === '/double') {
    res.writeHead(302, [['Location', `http://localhost:${origin.port}/outside`], ['Location', '/inside'], ['Content-Length', '0']]);
    res.end();
  } else if (url.pathname === '/huge') {
    // 32 MiB, written as fast as the client takes it.
    const id = url.searchParams.get('id');
    res.on('close', () => closed.add(id));
    res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': 32 << 20 });
    const chunk = Buffer.alloc(1 << 20, 'x');
    let sent = 0;
    const pump = () => {
      while (sent < 32 && res.write(chunk)) sent++;
      if (sent >= 32) res.end();
      else res.once('drain', () => { sent++; pump(); });
    };
    pump();
  } else {
    res.writeHead(404, { 'Content-Type': 'application/json' });
    res.end('{"code":404,"message":"not here","data":null}');
  }
});

let app;
let s;

before(async () => {
  await new Promise((r) => server.listen(Number(origin.port), origin.hostname, r));
  app = await launchApp({ env: { XDG_RUNTIME_DIR: runtimeDir } });
  s = app.session;
  await s.cmd('POST', '/timeouts', { script: 120000 });
  await waitFor(async () => (await s.title()) === '岚笺 Quillet', { message: 'main page' });
});

after(async () => {
  await app?.stop();
  server.close();
  server.closeAllConnections?.();
});

test('thousands of replies of 1 KiB to 1 MiB and one of 64 MiB: the program stays up', async () => {
  const pid = app.pid();
  // Sizes spread evenly on a log scale from 1 KiB to 1 MiB.
  const count = 2000;
  const sizes = Array.from({ length: count }, (_, i) => Math.round(1024 * 1024 ** ((i % 100) / 99)));
  for (let start = 0; start < count; start += 100) {
    const got = await s.run(`
      const out = [];
      for (const n of args[1]) {
        const body = await (await fetch(args[0] + '/size/' + n)).arrayBuffer();
        out.push(body.byteLength);
      }
      return out;`, SERVICE_ORIGIN, sizes.slice(start, start + 100));
    assert.deepEqual(got, sizes.slice(start, start + 100));
  }
  const big = await s.run(`
    const bytes = new Uint8Array(await (await fetch(args[0] + '/size/' + (64 << 20))).arrayBuffer());
    return [bytes.length, String.fromCharCode(...bytes.subarray(bytes.length - 8))];`, SERVICE_ORIGIN);
  assert.deepEqual(big, [64 << 20, 'quillet-']);
  assert.equal(app.pid(), pid, 'the same process');
  assert.equal(await s.invoke('check_task_modal_exists'), false);
});

test('a cross-origin iframe reaches no native code', async () => {
  const answer = await s.run(`
    return await new Promise((resolve) => {
      window.addEventListener('message', (e) => resolve(String(e.data)), { once: true });
      const frame = document.createElement('iframe');
      frame.src = args[0] + '/frame';
      document.body.appendChild(frame);
    });`, SERVICE_ORIGIN);
  assert.match(answer, /^(unreachable|refused)/);
  assert.ok(!app.logMessages().includes('from the iframe'), 'the iframe wrote to the debug log');
  // The page itself still reaches it.
  await s.invoke('log_message', { level: 'INFO', message: 'from the page' });
  assert.ok(app.logMessages().includes('from the page'));
});

test('a redirect is checked on the Location curl follows', async () => {
  const error = await s.run(`
    try { await fetch(args[0] + '/double'); return 'fetched'; } catch (e) { return String(e && e.message || e); }`, SERVICE_ORIGIN);
  assert.equal(error, `url not allowed on the configured scope: http://localhost:${origin.port}/outside`);
  assert.ok(!seen.some((r) => r.endsWith('/outside') || r.endsWith('/inside')), seen.join('\n'));
});

test('an aborted request never reaches the service', async () => {
  await s.run(`
    const c = new AbortController();
    const p = fetch(args[0] + '/aborted-by-page', { method: 'DELETE', signal: c.signal });
    c.abort();
    await p.catch(() => undefined);
    const ipc = window.__QUILLET_IPC__;
    const rid = await ipc.invoke('plugin:http|fetch', { clientConfig: { method: 'DELETE', url: args[0] + '/created-not-sent', headers: [], data: null } });
    await new Promise((r) => setTimeout(r, 500));
    await ipc.invoke('plugin:http|fetch_cancel', { rid });
    await (await fetch(args[0] + '/after')).text();`, SERVICE_ORIGIN);
  await waitFor(() => seen.includes('GET /after'), { message: 'the request after' });
  assert.ok(!seen.some((r) => r.startsWith('DELETE')), seen.filter((r) => r.startsWith('DELETE')).join('\n'));
});

test('a note\'s unread response goes with the note', async () => {
  await s.invoke('create_sticky_window', { taskId: 'reader' });
  await s.switchToLabel('sticky-reader');
  await waitFor(async () => (await s.execute('return document.readyState;')) === 'complete', { message: 'note page' });
  // Dropped unread: the transfer pauses with its buffer full.
  await s.run(`window.__held = await fetch(args[0] + '/huge?id=note'); return null;`, SERVICE_ORIGIN);
  await s.switchToLabel('main');
  await new Promise((r) => setTimeout(r, 500));
  assert.ok(!closed.has('note'));
  await s.invoke('close_sticky_window', { taskId: 'reader' });
  await waitFor(() => closed.has('note'), { message: 'the transfer cancelled with its window' });
});

test('a notification daemon that answers after 15 s blocks no other command', async () => {
  // On this file's bus: a daemon whose Notify sleeps 15 s before answering.
  const daemon = spawn('/usr/bin/python3', ['-m', 'dbusmock', 'org.freedesktop.Notifications', '/org/freedesktop/Notifications', 'org.freedesktop.Notifications'], { stdio: 'ignore' });
  try {
    await waitFor(() => {
      try {
        execFileSync('gdbus', ['call', '--session', '--dest', 'org.freedesktop.Notifications', '--object-path', '/org/freedesktop/Notifications',
          '--method', 'org.freedesktop.DBus.Mock.AddMethod', '', 'Notify', 'susssasa{sv}i', 'u', 'import time; time.sleep(15); ret = 1'], { stdio: 'ignore' });
        return true;
      } catch { return false; }
    }, { message: 'slow notification daemon' });
    const order = await s.run(`
      const ipc = window.__QUILLET_IPC__;
      const order = [];
      const shown = ipc.invoke('send_notification', { title: '慢', body: '十五秒' })
        .then(() => order.push('notification'), (e) => order.push('notification refused: ' + e));
      await ipc.invoke('check_task_modal_exists');
      order.push('other command');
      await shown;
      return order;`);
    assert.deepEqual(order, ['other command', 'notification']);
  } finally {
    daemon.kill();
  }
});

test('a killed web process: every window\'s page comes back', async () => {
  await s.invoke('create_sticky_window', { taskId: 'survivor' });
  await s.switchToLabel('sticky-survivor');
  await waitFor(async () => (await s.execute('return document.readyState;')) === 'complete', { message: 'note page' });
  await s.switchToLabel('main');
  // The main page, at its start, asks the service for a guest session; the
  // note, which finds no task of its own in the store, asks for the tasks.
  const startRequest = seen.find((r) => r.includes('/api/'));
  assert.ok(startRequest, seen.join('\n'));
  const noteRequest = (r) => r.startsWith('GET /api/v1/tasks');
  await waitFor(() => seen.some(noteRequest), { message: 'the note asking for its task' });
  // The editor prepared ahead has drawn its page too; it comes back with the others.
  await s.switchToLabel('task-modal-prepared', 20000);
  await waitFor(() => s.execute("return typeof window.__quilletTakeEditor === 'function';"), { message: 'the prepared editor', timeout: 20000 });
  await s.switchToLabel('main');
  const before = app.webProcesses().map((p) => Number(p[0]));
  assert.ok(before.length >= 1);
  const mark = seen.length;
  for (const pid of before) process.kill(pid, 'SIGKILL');
  // WebDriver drops its session with the crashed pages: the pages show
  // themselves through what they ask the service on their start.
  await waitFor(() => seen.slice(mark).includes(startRequest) && seen.slice(mark).some(noteRequest), {
    timeout: 45000,
    message: `the main page asking ${startRequest} and the note asking for its task again`,
  });
  const after = app.webProcesses().map((p) => Number(p[0]));
  assert.ok(after.length >= 1 && after.every((pid) => !before.includes(pid)), `${before} -> ${after}`);
  assert.doesNotThrow(() => process.kill(app.pid(), 0), 'the program runs on');
});

test('a FIFO in place of the debug log: start-up goes on and nothing is written into it', async () => {
  const home = tempHome();
  const dataDir = path.join(home, 'data', 'com.quillet.app');
  fs.mkdirSync(dataDir, { recursive: true });
  execFileSync('mkfifo', [path.join(dataDir, 'quillet-debug.log')]);
  const second = await launchApp({ home, env: { XDG_RUNTIME_DIR: runtimeDir } });
  try {
    await waitFor(async () => (await second.session.title()) === '岚笺 Quillet', { message: 'main page' });
    assert.equal(await second.session.invoke('check_task_modal_exists'), false);
    assert.ok(fs.statSync(path.join(dataDir, 'quillet-debug.log')).isFIFO());
    // Two launches, one tray icon file.
    const icons = fs.readdirSync(path.join(runtimeDir, 'com.quillet.app', 'tray')).filter((f) => f.endsWith('.png'));
    assert.equal(icons.length, 1, icons.join(', '));
  } finally {
    await second.stop();
  }
});
