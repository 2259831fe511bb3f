// The program's life: it ends with its last shown window, its pages come
// back together after their web process dies, storage that cannot be
// written is never silent, and one data folder has one program.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { isDeepStrictEqual } from 'node:util';
import { buildDir, launchApp, startService, tempHome, x11Windows } from './lib/app.mjs';
import { waitFor } from './lib/webdriver.mjs';
import { quickCapture, waitForLocalStorageOnDisk } from './lib/board.mjs';

const isRoot = process.getuid?.() === 0;
let service;

before(async () => {
  service = await startService();
});

after(async () => {
  await service?.stop();
});

async function mainPage(app) {
  await waitFor(async () => (await app.session.title()) === '岚笺 Quillet', { message: 'main page', timeout: 20000 });
}

/** Waits until the window `label` shows its page (the app shell rendered). */
async function pageShown(s, label) {
  await s.switchToLabel(label, 20000);
  await waitFor(() => s.execute("return document.readyState === 'complete' && !!document.querySelector('[data-testid=app-shell]');"),
    { message: `the page of ${label}`, timeout: 20000 });
}

async function killWebProcesses(app) {
  const pids = app.webProcesses().map((p) => Number(p[0]));
  assert.ok(pids.length >= 1, 'a web process runs');
  for (const pid of pids) process.kill(pid, 'SIGKILL');
  return pids;
}

/** The number of colours each shown window of the program paints. */
function windowColours() {
  return x11Windows('Quillet', { visibleOnly: true }).map((id) => {
    try {
      return Number(execFileSync('sh', ['-c', `import -window ${id} png:- | convert - -format %k info:`], { encoding: 'utf8' }).trim());
    } catch {
      return 0;
    }
  });
}

/**
 * Covers every page in black: a window that shows its old page, or none,
 * paints one colour; a page that came back paints many. WebDriver loses
 * its session with the crashed pages, so the screen is what tells.
 */
async function blackOut(s, labels) {
  for (const label of labels) {
    await s.switchToLabel(label);
    await s.execute(`const d = document.createElement('div');
      d.style.cssText = 'position:fixed;inset:0;background:#000;z-index:2147483647';
      document.body.appendChild(d);`);
  }
  await waitFor(() => {
    const colours = windowColours();
    return colours.length === labels.length && colours.every((n) => n <= 2);
  }, { message: 'every window black', timeout: 20000 });
}

async function everyWindowBack(count) {
  let colours = [];
  await waitFor(() => {
    colours = windowColours();
    return colours.length === count && colours.every((n) => n > 20);
  }, { message: `${count} windows showing their pages`, timeout: 60000 }).catch((e) => {
    throw new Error(`${e.message}; colours of the shown windows: ${colours.join(', ')}`);
  });
}

/** Waits for the pages to come back in one new web process. */
async function oneNewWebProcess(app, old) {
  return waitFor(() => {
    const now = app.webProcesses().map((p) => Number(p[0]));
    return now.length === 1 && !old.includes(now[0]) ? now : null;
  }, { timeout: 45000, message: 'one new web process' });
}

test('closing the last shown window ends the program with 0; the prepared note keeps nothing running', async () => {
  for (const order of [['note', 'main'], ['main', 'note']]) {
    const app = await launchApp({ recordExit: true });
    try {
      const s = app.session;
      await mainPage(app);
      // A pin and an unpin leave the prepared note behind, hidden.
      await s.invoke('create_sticky_window', { taskId: 'first' });
      await s.switchToLabel('sticky-spare', 20000);
      await s.switchToLabel('main');
      await s.invoke('close_sticky_window', { taskId: 'first' });
      await s.invoke('create_sticky_window', { taskId: 'last' });
      await s.switchToLabel('sticky-last');
      for (const which of order) {
        assert.equal(app.exitStatus(), null, `running before the ${which} closes`);
        if (which === 'main') {
          await s.switchToLabel('main');
          await s.cmd('DELETE', '/window').catch(() => undefined);
        } else {
          await s.switchToLabel('sticky-last');
          await s.invoke('close_sticky_window', { taskId: 'last' }).catch(() => undefined);
        }
      }
      await waitFor(() => app.exitStatus() !== null, { message: `the program to end (${order})` });
      assert.equal(app.exitStatus(), 0, String(order));
    } finally {
      await app.stop();
    }
  }
});

test('a killed web process with 8 notes open: one new web process, every window back', async () => {
  const app = await launchApp();
  try {
    const s = app.session;
    await mainPage(app);
    const ids = Array.from({ length: 8 }, (_, i) => `crash${i + 1}`);
    for (const taskId of ids) await s.invoke('create_sticky_window', { taskId });
    for (const taskId of ids) await pageShown(s, `sticky-${taskId}`);
    assert.equal(app.webProcesses().length, 1, 'one web process to begin with');
    await blackOut(s, ['main', ...ids.map((id) => `sticky-${id}`)]);
    const old = await killWebProcesses(app);
    await oneNewWebProcess(app, old);
    await everyWindowBack(9);
    assert.equal(app.webProcesses().length, 1, 'still one web process');
  } finally {
    await app.stop();
  }
});

test('a note asked for just before its web process dies shows its page', async () => {
  const app = await launchApp();
  try {
    const s = app.session;
    await mainPage(app);
    await blackOut(s, ['main']);
    // The command answers once the window is built: the kill comes while its page loads.
    await s.invoke('create_sticky_window', { taskId: 'fresh' });
    const old = await killWebProcesses(app);
    await oneNewWebProcess(app, old);
    await everyWindowBack(2);
  } finally {
    await app.stop();
  }
});

test('pin, unpin and pin sent together leave the note open', async () => {
  const app = await launchApp();
  try {
    const s = app.session;
    await mainPage(app);
    // The first pin makes the prepared note; the next pins are handed to it.
    await s.invoke('create_sticky_window', { taskId: 'warm' });
    await s.switchToLabel('sticky-spare', 20000);
    await waitFor(() => s.execute('return typeof window.__quilletTakeNote === "function";'), { message: 'prepared note ready' });
    await s.switchToLabel('main');
    await s.run(`
      const ipc = window.__QUILLET_IPC__;
      await Promise.all([
        ipc.invoke('create_sticky_window', { taskId: 'twice' }),
        ipc.invoke('close_sticky_window', { taskId: 'twice' }),
        ipc.invoke('create_sticky_window', { taskId: 'twice' }),
      ]);`);
    await pageShown(s, 'sticky-twice');
    await waitFor(async () => (await s.windowLabels()).filter((l) => l === 'sticky-twice').length === 1, { message: 'one note' });
  } finally {
    await app.stop();
  }
});

// --- storage that cannot be written

/** Starts the program itself (no driver) and collects what it writes to standard error. */
function startDirect(home, command = [path.join(buildDir, 'quillet')], env = {}) {
  const proc = spawn(command[0], command.slice(1), {
    env: {
      ...process.env,
      ...env,
      XDG_DATA_HOME: path.join(home, 'data'),
      XDG_CONFIG_HOME: path.join(home, 'config'),
      XDG_CACHE_HOME: path.join(home, 'cache'),
      NO_AT_BRIDGE: '1',
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stderr = '';
  let stdout = '';
  proc.stderr.on('data', (d) => (stderr += d));
  proc.stdout.on('data', (d) => (stdout += d));
  // The status once standard error is read to its end (a child still holding it: at most 3 s more).
  const errEnded = new Promise((resolve) => proc.stderr.once('end', resolve));
  const exited = new Promise((resolve) => proc.once('exit', (code) => resolve(code)))
    .then((code) => Promise.race([errEnded, new Promise((r) => setTimeout(r, 3000))]).then(() => code));
  return { proc, exited, stderr: () => stderr, stdout: () => stdout };
}

/** Waits for the start-up message on standard error and in a dialog; closes the dialog; the exit status. */
async function refusedStart(run) {
  await waitFor(() => run.stderr().includes('岚笺无法保存数据'), { timeout: 20000, message: `the message (${run.stderr()})` });
  const dialog = await waitFor(() => {
    try {
      return execFileSync('xdotool', ['search', '--onlyvisible', '--name', '^岚笺 Quillet$'], { encoding: 'utf8' }).trim().split('\n')[0] || null;
    } catch {
      return null;
    }
  }, { message: 'the dialog' });
  execFileSync('xdotool', ['windowfocus', '--sync', dialog]);
  execFileSync('xdotool', ['key', 'Return']);
  const status = await Promise.race([run.exited, new Promise((r) => setTimeout(() => r('still running'), 15000))]);
  if (status === 'still running') run.proc.kill('SIGKILL');
  return status;
}

/** A data folder with a task list saved by a real run: every file under it, by path. */
async function savedDataFolder() {
  const app = await launchApp();
  try {
    await mainPage(app);
    await app.session.execute("localStorage.setItem('quillet:e2e-kept', 'kept through a failed start');");
    await waitForLocalStorageOnDisk(app, 'kept through a failed start');
  } finally {
    await app.stop();
  }
  return path.join(app.home, 'data', 'com.quillet.app');
}

function snapshot(folder) {
  const files = {};
  const gone = (e) => { if (e.code !== 'ENOENT') throw e; };
  const walk = (dir) => {
    let entries = [];
    try { entries = fs.readdirSync(dir, { withFileTypes: true }); } catch (e) { gone(e); }
    for (const entry of entries) {
      const p = path.join(dir, entry.name);
      if (entry.isDirectory()) walk(p);
      else if (entry.isFile() && entry.name !== 'quillet-debug.log' && entry.name !== 'quillet.lock') {
        try { files[path.relative(folder, p)] = fs.readFileSync(p).toString('base64'); } catch (e) { gone(e); }
      }
    }
  };
  walk(folder);
  return files;
}

// The folder once nothing writes it any more: the engine's helper processes outlive
// the program for a moment and close their databases (removing their -shm and -wal).
async function settledSnapshot(folder) {
  let last = null;
  await waitFor(() => {
    const now = snapshot(folder);
    const same = last !== null && isDeepStrictEqual(now, last);
    last = now;
    return same;
  }, { message: 'the saved folder settled', timeout: 20000, interval: 300 });
  return last;
}

test('a data folder that is a file: a clear message, status 101, nothing touched', async () => {
  const home = tempHome();
  const folder = path.join(home, 'data', 'com.quillet.app');
  fs.mkdirSync(path.dirname(folder), { recursive: true });
  fs.writeFileSync(folder, 'not a folder');
  const run = startDirect(home);
  assert.equal(await refusedStart(run), 101);
  assert.match(run.stderr(), new RegExp(`${folder} 无法写入（该位置被一个文件占用）`));
  assert.equal(fs.readFileSync(folder, 'utf8'), 'not a folder');
});

test('a read-only data folder and a full disk: a clear message, nothing deleted', { skip: !isRoot && 'mounts need root' }, async () => {
  const saved = await savedDataFolder();
  const before = await settledSnapshot(saved);
  assert.ok(Object.keys(before).some((f) => f.startsWith('webkit/localstorage/')), Object.keys(before).join(', '));
  const cases = [
    {
      name: 'read-only',
      expected: '所在的磁盘是只读的',
      // The saved folder, mounted read-only in a private mount namespace.
      script: 'mount --bind "$D" "$D" && mount -o remount,bind,ro "$D" && "$Q"; s=$?; echo "status=$s" >&2',
    },
    {
      name: 'full',
      expected: '磁盘空间不足',
      // A copy on a small file system, filled to the last byte.
      script: 'mount -t tmpfs -o size=24m tmpfs "$H/data" && mkdir -p "$H/data/com.quillet.app" && cp -a "$D/." "$H/data/com.quillet.app/" '
        + '&& (dd if=/dev/zero of="$H/data/filler" bs=64k 2>/dev/null; true) && "$Q"; s=$?; '
        + 'if cmp -s "$D/webkit/localstorage/$F" "$H/data/com.quillet.app/webkit/localstorage/$F"; then echo kept >&2; fi; echo "status=$s" >&2',
    },
  ];
  const dbFile = Object.keys(before).find((f) => f.startsWith('webkit/localstorage/') && f.endsWith('.localstorage'));
  assert.ok(dbFile, 'a local-storage database');
  for (const c of cases) {
    const home = c.name === 'read-only' ? path.dirname(path.dirname(saved)) : tempHome();
    fs.mkdirSync(path.join(home, 'data'), { recursive: true });
    const run = startDirect(home, ['unshare', '-m', 'sh', '-c', c.script],
      { D: saved, H: home, Q: path.join(buildDir, 'quillet'), F: path.basename(dbFile) });
    await refusedStart(run);
    assert.match(run.stderr(), new RegExp(c.expected), `${c.name}: ${run.stderr()}`);
    assert.match(run.stderr(), /status=101/, c.name);
    if (c.name === 'full') assert.match(run.stderr(), /^kept$/m, 'the saved database is byte for byte the same');
  }
  assert.deepEqual(await settledSnapshot(saved), before, 'nothing in the saved folder changed');
});

test('a write that fails while the program runs is reported, not shown as saved', { skip: !isRoot && 'mounts need root' }, async () => {
  const home = tempHome();
  const data = path.join(home, 'data');
  // The data folder on a small file system of the driver's (and so the program's) own.
  const app = await launchApp({
    home,
    driverPrefix: ['unshare', '-m', 'sh', '-c', 'mount -t tmpfs -o size=48m tmpfs "$0" && exec "$@"', data],
  });
  try {
    const s = app.session;
    await mainPage(app);
    await waitFor(() => s.execute("return !!document.querySelector('[data-testid=quick-capture-button]');"), { message: 'the board', timeout: 20000 });
    assert.equal(await s.execute("return document.querySelector('[data-testid=storage-error]');"), null);
    execFileSync('nsenter', ['-t', String(app.driver.proc.pid), '-m', 'sh', '-c',
      `dd if=/dev/zero of="${data}/filler" bs=64k 2>/dev/null; true`]);
    await s.click(await s.find('[data-testid=quick-capture-button]'));
    const input = await waitFor(() => s.find('[data-testid=quick-capture-input]'), { message: 'quick capture input' });
    await s.type(input, '明天交周报');
    await s.type(input, '\uE007');
    const feedback = await waitFor(
      () => s.execute("return document.querySelector('[data-testid=quick-capture-feedback]')?.textContent || null;"),
      { message: 'quick capture feedback' },
    );
    assert.match(feedback, /^❌ 岚笺无法保存数据：.*磁盘空间不足/);
    assert.doesNotMatch(feedback, /已创建/);
    const bar = await waitFor(() => s.execute("return document.querySelector('[data-testid=storage-error]')?.textContent || null;"),
      { message: 'the error bar' });
    assert.match(bar, /磁盘空间不足/);
  } finally {
    await app.stop();
  }
});

test('a second launch hands its deep link to the running program, which shows its main window', async () => {
  const app = await launchApp();
  try {
    const s = app.session;
    await mainPage(app);
    await s.execute("window.__links = []; window.__QUILLET_IPC__.subscribe('deep-link://new-url', (l) => window.__links.push(...l));");
    await s.invoke('hide_window');
    assert.equal(await s.invoke('plugin:window|is_visible'), false);
    const link = 'com.quillet.app://auth?code=e2e-code&state=e2e-state';
    const second = startDirect(app.home, [path.join(buildDir, 'quillet'), link]);
    const status = await Promise.race([second.exited, new Promise((r) => setTimeout(() => r('still running'), 20000))]);
    if (status === 'still running') second.proc.kill('SIGKILL');
    assert.equal(status, 0, second.stderr());
    await waitFor(async () => (await s.execute('return window.__links;')).includes(link), { message: 'the link in the first program' });
    assert.deepEqual(await s.execute('return window.__links;'), [link]);
    assert.equal(await s.invoke('plugin:window|is_visible'), true);
    assert.deepEqual(await s.invoke('plugin:deep-link|get_current'), [link]);
    assert.ok(app.logMessages().includes('launched again with 1 deep link(s)'), app.logMessages().join('\n'));
    assert.doesNotThrow(() => process.kill(app.pid(), 0), 'the first program runs on');
  } finally {
    await app.stop();
  }
});
