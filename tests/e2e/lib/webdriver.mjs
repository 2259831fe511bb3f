// A small W3C WebDriver client over fetch, for WebKitWebDriver.
import { spawn } from 'node:child_process';
import net from 'node:net';

export async function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.unref();
    srv.on('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

export async function waitFor(check, { timeout = 10000, interval = 100, message = 'condition' } = {}) {
  // The monotonic clock: the wall clock can step forward (a paused machine
  // resumed), which would end the wait before the page had run again.
  const deadline = performance.now() + timeout;
  let last;
  for (;;) {
    try {
      last = await check();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    if (performance.now() > deadline) throw new Error(`timed out waiting for ${message}: ${last instanceof Error ? last.message : JSON.stringify(last)}`);
    await new Promise((r) => setTimeout(r, interval));
  }
}

export class WebDriverError extends Error {
  constructor(status, value) {
    super(`${value?.error ?? status}: ${value?.message ?? JSON.stringify(value)}`);
    this.status = status;
    this.value = value;
  }
}

// No command takes this long; one that does has hung the driver, and says which it was.
const COMMAND_LIMIT_MS = 180_000;

export class Session {
  constructor(base, id) {
    this.base = base;
    this.id = id;
  }

  async cmd(method, path, body) {
    const res = await fetch(`${this.base}/session/${this.id}${path}`, {
      method,
      headers: { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(COMMAND_LIMIT_MS),
    }).catch((e) => {
      if (e.name !== 'TimeoutError') throw e;
      throw new Error(`WebDriver did not answer ${method} ${path} in ${COMMAND_LIMIT_MS / 1000} s`);
    });
    const json = await res.json().catch(() => ({}));
    if (!res.ok) throw new WebDriverError(res.status, json.value);
    return json.value;
  }

  title() { return this.cmd('GET', '/title'); }
  url() { return this.cmd('GET', '/url'); }
  windowHandle() { return this.cmd('GET', '/window'); }
  windowHandles() { return this.cmd('GET', '/window/handles'); }
  switchTo(handle) { return this.cmd('POST', '/window', { handle }); }
  windowRect() { return this.cmd('GET', '/window/rect'); }
  setWindowRect(rect) { return this.cmd('POST', '/window/rect', rect); }
  screenshot() { return this.cmd('GET', '/screenshot'); }
  execute(script, ...args) { return this.cmd('POST', '/execute/sync', { script, args }); }
  executeAsync(script, ...args) { return this.cmd('POST', '/execute/async', { script, args }); }

  /** Runs an async function body in the page and returns its result. */
  run(body, ...args) {
    return this.executeAsync(
      `const done = arguments[arguments.length - 1];
       (async (...args) => { ${body} })(...Array.from(arguments).slice(0, -1))
         .then((value) => done({ ok: true, value }), (e) => done({ ok: false, error: String(e && e.message || e) }));`,
      ...args,
    ).then((r) => {
      if (!r?.ok) throw new Error(r?.error ?? 'script failed');
      return r.value;
    });
  }

  /** Calls a native command or framework operation from the page. */
  invoke(cmd, args = {}) {
    return this.run('return await window.__QUILLET_IPC__.invoke(args[0], args[1]);', cmd, args);
  }

  /** Whether the current window is shown on screen (a hidden note's page may be drawn off screen). */
  async shown() {
    return (await this.invoke('plugin:window|is_visible').catch(() => false)) === true;
  }

  async find(css) {
    const el = await this.cmd('POST', '/element', { using: 'css selector', value: css });
    return Object.values(el)[0];
  }
  async findAll(css) {
    const els = await this.cmd('POST', '/elements', { using: 'css selector', value: css });
    return els.map((e) => Object.values(e)[0]);
  }
  click(el) { return this.cmd('POST', `/element/${el}/click`, {}); }
  type(el, text) { return this.cmd('POST', `/element/${el}/value`, { text }); }
  text(el) { return this.cmd('GET', `/element/${el}/text`); }

  /** Switches to window `handle` and answers its native label (null when its page has none). */
  async labelOf(handle) {
    await this.switchTo(handle);
    return this.execute('return window.__QUILLET_IPC__ ? window.__QUILLET_IPC__.label : null;').catch(() => null);
  }

  /** Switches to the window whose native label is `label`. */
  async switchToLabel(label, timeout = 10000) {
    return waitFor(async () => {
      for (const h of await this.windowHandles()) if ((await this.labelOf(h)) === label) return h;
      return null;
    }, { timeout, message: `window ${label}` });
  }

  /** The native labels of every window but the prepared, hidden note and editor; the current window stays current. */
  async windowLabels() {
    const current = await this.windowHandle().catch(() => null);
    const labels = [];
    try {
      for (const h of await this.windowHandles()) {
        const l = await this.labelOf(h);
        if (l && l !== 'sticky-spare' && l !== 'task-modal-prepared') labels.push(l);
      }
    } finally {
      if (current) await this.switchTo(current).catch(() => undefined);
    }
    return labels.sort();
  }

  async close() {
    await fetch(`${this.base}/session/${this.id}`, { method: 'DELETE' }).catch(() => undefined);
  }
}

/**
 * Starts WebKitWebDriver with `env` (the program inherits it); `prefix`, a
 * command line the driver runs under (a private mount namespace).
 */
export async function startDriver(env, prefix = []) {
  const port = await freePort();
  const command = [...prefix, 'WebKitWebDriver', `--port=${port}`];
  const proc = spawn(command[0], command.slice(1), { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  proc.stdout.on('data', (d) => (output += d));
  proc.stderr.on('data', (d) => (output += d));
  const base = `http://127.0.0.1:${port}`;
  await waitFor(async () => (await fetch(`${base}/status`)).ok, { message: 'WebKitWebDriver' });
  return { proc, base, output: () => output };
}

export async function newSession(base, binary, args) {
  const res = await fetch(`${base}/session`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args } } },
    }),
  });
  const json = await res.json();
  if (!res.ok) throw new WebDriverError(res.status, json.value);
  return new Session(base, json.value.sessionId);
}

/**
 * Ends a driven program: its session, then its driver, then the program
 * itself should it outlive them (`pidOf` throws once it is gone).
 */
export async function endDriven(session, driver, pidOf) {
  let pid = null;
  try { pid = pidOf(); } catch { /* already gone */ }
  await session.close();
  driver.proc.kill('SIGTERM');
  await new Promise((r) => (driver.proc.exitCode !== null ? r() : driver.proc.once('exit', r)));
  if (pid) try { process.kill(pid, 'SIGKILL'); } catch { /* already gone */ }
}
