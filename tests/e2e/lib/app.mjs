// Launches the real program under WebKitWebDriver with its own data folders,
// optionally beside a fresh stand-in service.
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { endDriven, newSession, startDriver, waitFor } from './webdriver.mjs';

export const buildDir = process.env.QUILLET_BUILD_DIR ?? path.resolve(import.meta.dirname, '../../../build');
/** The service origin the build compiled into the page (see QUILLET_SERVICE_ORIGIN). */
export const SERVICE_ORIGIN = (() => {
  try {
    const cache = fs.readFileSync(path.join(buildDir, 'CMakeCache.txt'), 'utf8');
    const m = cache.match(/^QUILLET_SERVICE_ORIGIN:STRING=(.+)$/m);
    if (m) return m[1].trim();
  } catch { /* no cache: the default */ }
  return 'http://127.0.0.1:8787';
})();
export const SERVICE_LISTEN = new URL(SERVICE_ORIGIN).host;

export function tempHome(prefix = 'quillet-e2e-') {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

/** Starts the stand-in service on the page's default origin (or on `listen`, host:port). */
export async function startService({ dataDir = tempHome('quillet-svc-'), extraArgs = [], listen = SERVICE_LISTEN } = {}) {
  const origin = `http://${listen}`;
  const proc = spawn(path.join(buildDir, 'quillet-service'),
    ['--listen', listen, '--data-dir', dataDir, '--test-control', ...extraArgs],
    { stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  proc.stdout.on('data', (d) => (output += d));
  proc.stderr.on('data', (d) => (output += d));
  // Its own line first: a service left running on the port would answer the health check too.
  await waitFor(async () => {
    if (proc.exitCode !== null) throw new Error(`service exited: ${output}`);
    return output.includes('listening on') && (await fetch(`${origin}/api/v1/health`).catch(() => null)) !== null;
  }, { message: 'the stand-in service' });
  return {
    proc,
    dataDir,
    origin,
    output: () => output,
    async stop() {
      if (proc.exitCode !== null) return;
      proc.kill('SIGTERM');
      await new Promise((r) => proc.once('exit', r));
    },
  };
}

/** Stops a service started by `startService` by its process id and waits until it is gone. */
export async function stopServiceByPid(service) {
  const { proc } = service;
  if (proc.exitCode !== null) return;
  process.kill(proc.pid, 'SIGTERM');
  await new Promise((r) => (proc.exitCode !== null ? r() : proc.once('exit', r)));
}

/**
 * Launches build/quillet --automation and opens a WebDriver session on its
 * main window. `home` keeps XDG_DATA_HOME across launches (for restarts).
 * The assistant's first-use guide covers the board of a new user; it is
 * dismissed as it appears unless `keepAiGuide` is set. `binary` stands in
 * for build/quillet (the benchmarks start it through a wrapper).
 * `recordExit`: the program runs under a small shell that writes its exit
 * status to a file, read with app.exitStatus().
 */
export async function launchApp({ home = tempHome(), args = [], env = {}, keepAiGuide = false, recordExit = false, driverPrefix = [], binary = path.join(buildDir, 'quillet') } = {}) {
  const xdg = {
    XDG_DATA_HOME: path.join(home, 'data'),
    XDG_CONFIG_HOME: path.join(home, 'config'),
    XDG_CACHE_HOME: path.join(home, 'cache'),
  };
  for (const dir of Object.values(xdg)) fs.mkdirSync(dir, { recursive: true });
  const driver = await startDriver({
    ...process.env,
    ...xdg,
    NO_AT_BRIDGE: '1',
    ...env,
  }, driverPrefix);
  const statusFile = path.join(home, 'exit-status');
  if (recordExit) {
    const wrapper = path.join(home, 'run-and-record.sh');
    fs.writeFileSync(wrapper, `#!/bin/sh\n"${binary}" "$@"\necho $? > "${statusFile}"\n`, { mode: 0o755 });
    binary = wrapper;
  }
  let session;
  try {
    session = await newSession(driver.base, binary, ['--automation', ...args]);
  } catch (e) {
    driver.proc.kill();
    throw new Error(`${e.message}\n${driver.output()}`);
  }
  if (!keepAiGuide) await dismissAiGuideWhenShown(session);
  const dataDir = path.join(xdg.XDG_DATA_HOME, 'com.quillet.app');
  const app = {
    home,
    session,
    driver,
    dataDir,
    logPath: path.join(dataDir, 'quillet-debug.log'),
    logLines() {
      if (!fs.existsSync(this.logPath)) return [];
      return fs.readFileSync(this.logPath, 'utf8').split('\n').filter(Boolean);
    },
    /** Messages of the debug log, without time and level. */
    logMessages() {
      return this.logLines().map((l) => l.replace(/^\[\d+\] \[[^\]]*\] /, ''));
    },
    pid() {
      const children = (parent) => {
        try {
          return execFileSync('pgrep', ['-P', String(parent)], { encoding: 'utf8' }).trim().split('\n').filter(Boolean).map(Number);
        } catch {
          return [];
        }
      };
      const program = path.join(buildDir, 'quillet');
      // The driver's child, or its grandchild under the recording shell.
      for (const child of children(driver.proc.pid)) {
        const exe = (() => { try { return fs.readlinkSync(`/proc/${child}/exe`); } catch { return ''; } })();
        if (exe === fs.realpathSync(program)) return child;
        for (const grandchild of children(child)) {
          try { if (fs.readlinkSync(`/proc/${grandchild}/exe`) === fs.realpathSync(program)) return grandchild; } catch { /* gone */ }
        }
      }
      throw new Error('the program is not running');
    },
    /** The exit status recorded by the shell of `recordExit`, or null while it runs. */
    exitStatus() {
      try {
        return Number(fs.readFileSync(statusFile, 'utf8').trim());
      } catch {
        return null;
      }
    },
    webProcesses() {
      const out = execFileSync('ps', ['-e', '-o', 'pid=,ppid=,comm='], { encoding: 'utf8' });
      const pid = this.pid();
      return out.split('\n').map((l) => l.trim().split(/\s+/)).filter((p) => Number(p[1]) === pid && /WebKitWebProces/.test(p[2] ?? ''));
    },
    async stop() {
      await endDriven(session, driver, () => this.pid());
    },
  };
  return app;
}

/** X11 window ids of the program's windows whose title matches `name`. */
/** Marks the guide seen and presses its "稍后再说" whenever the main window's page shows it. */
async function dismissAiGuideWhenShown(session) {
  await waitFor(() => session.execute("return document.readyState !== 'loading' && !!document.getElementById('root');").catch(() => false),
    { message: 'the main page', timeout: 20000 });
  await session.execute(`
    localStorage.setItem('quillet:ai-guide-seen', 'true');
    const dismiss = () => {
      const later = Array.from(document.querySelectorAll('[data-testid=ai-guide] button')).find((b) => b.textContent === '稍后再说');
      if (later) later.click();
    };
    new MutationObserver(dismiss).observe(document.body, { childList: true, subtree: true });
    dismiss();`).catch(() => undefined);
}

export function x11Windows(name, { visibleOnly = false } = {}) {
  try {
    const args = ['search', ...(visibleOnly ? ['--onlyvisible'] : []), '--name', name];
    return execFileSync('xdotool', args, { encoding: 'utf8' }).trim().split('\n').filter(Boolean);
  } catch {
    return [];
  }
}

export function xprop(windowId, property) {
  return execFileSync('xprop', ['-id', windowId, property], { encoding: 'utf8' }).trim();
}
