// Shared helpers for the benchmarks: process memory and simple statistics.
import fs from 'node:fs';
import { execFileSync } from 'node:child_process';

export function median(xs) {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
}

export function summary(xs, unit = 'ms') {
  const min = Math.min(...xs), max = Math.max(...xs);
  return `median ${median(xs).toFixed(1)} ${unit}  (min ${min.toFixed(1)}, max ${max.toFixed(1)}, n=${xs.length})`;
}

/** PSS in kB of `pid` and every descendant. */
export function treePss(pid) {
  let total = 0;
  const names = [];
  for (const p of processTree(pid)) {
    try {
      const rollup = fs.readFileSync(`/proc/${p}/smaps_rollup`, 'utf8');
      const kb = Number(/^Pss:\s+(\d+)/m.exec(rollup)?.[1] ?? 0);
      total += kb;
      names.push(`${fs.readFileSync(`/proc/${p}/comm`, 'utf8').trim()} ${(kb / 1024).toFixed(1)} MB`);
    } catch { /* gone */ }
  }
  return { kb: total, names };
}

/** `pid` and every descendant. */
export function processTree(pid) {
  const out = execFileSync('ps', ['-e', '-o', 'pid=,ppid='], { encoding: 'utf8' });
  const children = new Map();
  for (const line of out.trim().split('\n')) {
    const [p, pp] = line.trim().split(/\s+/).map(Number);
    if (!children.has(pp)) children.set(pp, []);
    children.get(pp).push(p);
  }
  const all = [];
  const stack = [pid];
  while (stack.length) {
    const p = stack.pop();
    all.push(p);
    stack.push(...(children.get(p) ?? []));
  }
  return all;
}

const CLOCK_TICKS = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).trim()) || 100;

/**
 * CPU seconds used so far and context switches (wakeups) of every thread of
 * `pids`, per thread (`pid/tid`), so a difference can skip threads that ended.
 */
export function cpuCounters(pids) {
  const threads = new Map();
  for (const p of pids) {
    let tids = [];
    let processName = '';
    try {
      tids = fs.readdirSync(`/proc/${p}/task`);
      processName = fs.readFileSync(`/proc/${p}/comm`, 'utf8').trim();
    } catch { continue; /* gone */ }
    for (const t of tids) {
      try {
        const stat = fs.readFileSync(`/proc/${p}/task/${t}/stat`, 'utf8');
        const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
        const status = fs.readFileSync(`/proc/${p}/task/${t}/status`, 'utf8');
        threads.set(`${p}/${t}`, {
          process: processName,
          // Unnamed threads bear the process's name, as its main thread does.
          name: t === String(p) ? 'main' : stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')')),
          seconds: (Number(fields[11]) + Number(fields[12])) / CLOCK_TICKS, // utime, stime
          wakeups: Number(/^voluntary_ctxt_switches:\s+(\d+)/m.exec(status)?.[1] ?? 0) +
            Number(/^nonvoluntary_ctxt_switches:\s+(\d+)/m.exec(status)?.[1] ?? 0),
        });
      } catch { /* gone */ }
    }
  }
  return threads;
}

/**
 * What the threads used between two `cpuCounters` readings, in total and by
 * process and thread name ("process/thread").
 */
export function cpuUsed(before, after) {
  let seconds = 0;
  let wakeups = 0;
  const byProcessThread = new Map();
  for (const [key, a] of after) {
    const b = before.get(key) ?? { seconds: 0, wakeups: 0 };
    const ds = Math.max(0, a.seconds - b.seconds);
    const dw = Math.max(0, a.wakeups - b.wakeups);
    seconds += ds;
    wakeups += dw;
    const name = `${a.process}/${a.name}`;
    const n = byProcessThread.get(name) ?? { seconds: 0, wakeups: 0 };
    byProcessThread.set(name, { seconds: n.seconds + ds, wakeups: n.wakeups + dw });
  }
  return { seconds, wakeups, byProcessThread };
}

/** Creates `count` tasks for the user of `token` at the service, a few at a time; answers their ids. */
export async function seedTasks(origin, token, count, make = (i) => ({ title: `任务 ${i + 1}` })) {
  const ids = [];
  for (let i = 0; i < count; i += 20) {
    const batch = await Promise.all(
      Array.from({ length: Math.min(20, count - i) }, async (_, k) => {
        const res = await fetch(`${origin}/api/v1/tasks`, {
          method: 'POST',
          headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${token}` },
          body: JSON.stringify(make(i + k)),
        });
        const json = await res.json();
        if (json.code !== 200) throw new Error(`POST /tasks: ${json.message}`);
        return json.data.id;
      }),
    );
    ids.push(...batch);
  }
  return ids;
}
