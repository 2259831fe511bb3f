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
  const out = execFileSync('ps', ['-e', '-o', 'pid=,ppid='], { encoding: 'utf8' });
  const children = new Map();
  for (const line of out.trim().split('\n')) {
    const [p, pp] = line.trim().split(/\s+/).map(Number);
    if (!children.has(pp)) children.set(pp, []);
    children.get(pp).push(p);
  }
  let total = 0;
  const stack = [pid];
  const names = [];
  while (stack.length) {
    const p = stack.pop();
    try {
      const rollup = fs.readFileSync(`/proc/${p}/smaps_rollup`, 'utf8');
      const kb = Number(/^Pss:\s+(\d+)/m.exec(rollup)?.[1] ?? 0);
      total += kb;
      names.push(`${fs.readFileSync(`/proc/${p}/comm`, 'utf8').trim()} ${(kb / 1024).toFixed(1)} MB`);
    } catch { /* gone */ }
    stack.push(...(children.get(p) ?? []));
  }
  return { kb: total, names };
}
