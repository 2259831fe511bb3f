// What the benchmarks call "on screen", observed from outside the programs:
// a program is started through WebKitWebDriver behind a wrapper that stamps
// the moment of exec; a page's content counts as shown at the animation frame
// it marks while visible, checked against the X11 map of its window, which a
// watcher (build/bench/quillet-x11-maps) reports as the server sees it.
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';
import { buildDir, tempHome } from '../tests/e2e/lib/app.mjs';
import { endDriven, newSession, startDriver, waitFor } from '../tests/e2e/lib/webdriver.mjs';

export const floorBinary = path.join(buildDir, 'bench', 'quillet-floor');

/** Compositing as users get it, unless bench/run.sh was told COMPOSITING=off. */
export const compositing = process.env.WEBKIT_DISABLE_COMPOSITING_MODE ? 'off' : 'on';

/**
 * How the program has its pages painted: without a GPU render node it asks
 * the engine for CPU painting (unless the environment says otherwise). The
 * floor is given the same, so the two are compared like for like.
 */
function gpuRenderNode() {
  try {
    return fs.readdirSync('/dev/dri').some((name) => {
      if (!name.startsWith('renderD')) return false;
      try {
        fs.accessSync(path.join('/dev/dri', name), fs.constants.R_OK | fs.constants.W_OK);
        return true;
      } catch {
        return false;
      }
    });
  } catch {
    return false;
  }
}
const cpuPainting = process.env.WEBKIT_SKIA_ENABLE_CPU_RENDERING ?? (gpuRenderNode() ? undefined : '1');
export const painting = cpuPainting && cpuPainting !== '0' ? 'CPU' : 'GPU (GL)';

/**
 * A wrapper of `binary` that writes the epoch of its exec, in ms, to
 * `<wrapper>.stamp`; `execAt()` reads it.
 */
export function stampedBinary(binary) {
  const dir = tempHome('quillet-bench-exec-');
  const wrapper = path.join(dir, path.basename(binary));
  fs.writeFileSync(wrapper, `#!/bin/sh\ndate +%s%N > "$0.stamp"\nexec ${JSON.stringify(binary)} "$@"\n`, { mode: 0o755 });
  return {
    path: wrapper,
    execAt: () => Number(BigInt(fs.readFileSync(`${wrapper}.stamp`, 'utf8').trim()) / 1000n) / 1000,
  };
}

/** Watches the X11 maps of top-level windows from now on. */
export async function watchMaps() {
  const proc = spawn(path.join(buildDir, 'bench', 'quillet-x11-maps'), [], { stdio: ['ignore', 'pipe', 'inherit'] });
  const maps = [];
  const lines = readline.createInterface({ input: proc.stdout });
  await new Promise((resolve, reject) => {
    proc.once('error', reject);
    proc.once('exit', () => reject(new Error('the X11 map watcher ended')));
    lines.on('line', (line) => {
      if (line === 'ready') return resolve();
      const m = /^(\d+) (\d+) ?(.*)$/.exec(line);
      if (m) maps.push({ at: Number(m[1]), window: m[2], title: m[3] });
    });
  });
  return {
    maps,
    /** Maps at or after `since` whose window title is `title`, in order. */
    of: (title, since = 0) => maps.filter((m) => m.title === title && m.at >= since),
    stop: () => proc.kill(),
  };
}

/**
 * Epoch ms of performance mark `name` in the current window of `session`,
 * with whether the page was visible when read; null while the mark is not set.
 */
export function markAt(session, name) {
  return session.execute(`const m = performance.getEntriesByName(arguments[0])[0];
    return m ? { at: performance.timeOrigin + m.startTime, visible: document.visibilityState === 'visible' } : null;`, name);
}

/**
 * The moment a frame showed content on screen: its mark, unless the window
 * was mapped later (then that frame was never seen and the map is the
 * earliest it could be). Also says which came last.
 */
export function onScreen(mark, mapAt) {
  if (mapAt === undefined || mapAt === null) throw new Error('window never mapped');
  return mark.at >= mapAt ? { at: mark.at, by: 'frame' } : { at: mapAt, by: 'map' };
}

/**
 * The bare program, started as the program is: through WebKitWebDriver,
 * stamped at exec. Its pages report their first frames to a file, so
 * reading them switches no window.
 */
export async function launchFloor({ windows = 1 } = {}) {
  const home = tempHome('quillet-bench-floor-');
  const stamped = stampedBinary(floorBinary);
  const marks = path.join(home, 'marks');
  const driver = await startDriver({
    ...process.env,
    NO_AT_BRIDGE: '1',
    QUILLET_FLOOR_MARKS: marks,
    ...(cpuPainting === undefined ? {} : { WEBKIT_SKIA_ENABLE_CPU_RENDERING: cpuPainting }),
    XDG_DATA_HOME: path.join(home, 'data'),
    XDG_CACHE_HOME: path.join(home, 'cache'),
  });
  const session = await newSession(driver.base, stamped.path, ['--automation', '--windows', String(windows)]);
  const drawnOf = (n) => {
    const lines = fs.existsSync(marks) ? fs.readFileSync(marks, 'utf8').split('\n') : [];
    const line = lines.find((l) => l.startsWith(`${n} `));
    return line ? { at: Number(line.split(' ')[1]), visible: true } : null;
  };
  return {
    session,
    execAt: stamped.execAt,
    pid() {
      return Number(execFileSync('pgrep', ['-P', String(driver.proc.pid), '-f', 'quillet-floor'], { encoding: 'utf8' }).trim().split('\n')[0]);
    },
    /** Waits for the first frame of window `n` (titled "Floor n"); answers it. */
    drawn(n, timeout = 30000) {
      return waitFor(() => drawnOf(n), { timeout, interval: 10, message: `Floor ${n} drawn` });
    },
    async stop() {
      await endDriven(session, driver, () => this.pid());
    },
  };
}
