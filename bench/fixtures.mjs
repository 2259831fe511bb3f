// Shared by the benchmarks: page modules bundled from their TypeScript
// sources, and a fixed set of 2,000 tasks, 100 of them recurring daily.
import path from 'node:path';
import { createRequire } from 'node:module';

export const webDir = path.resolve(import.meta.dirname, '../web');

/**
 * Imports page modules (TypeScript) bundled for node as one module, so they
 * share their stores; `define` replaces build-time constants.
 */
export async function importPageModule(entries, define = {}) {
  const require = createRequire(path.join(webDir, 'package.json'));
  const esbuild = require('esbuild');
  const built = await esbuild.build({
    stdin: {
      contents: [entries].flat().map((e) => `export * from ${JSON.stringify(e)};`).join('\n'),
      resolveDir: webDir,
      loader: 'ts',
    },
    bundle: true,
    format: 'esm',
    platform: 'node',
    write: false,
    logLevel: 'silent',
    define,
  });
  return import(`data:text/javascript;base64,${Buffer.from(built.outputFiles[0].text).toString('base64')}`);
}

/**
 * 2,000 tasks around `today` (a local midnight): every twentieth a daily task
 * anchored anywhere in the last three years; the rest undated, done, overdue,
 * multi-day or due within 30 days. The same sequence on every run.
 */
export function benchTasks(today, count = 2000) {
  let seed = 20250305;
  const rand = () => ((seed = (seed * 1103515245 + 12345) % 2 ** 31) / 2 ** 31);
  const pick = (xs) => xs[Math.floor(rand() * xs.length)];
  const task = (i, fields) => ({
    id: `bench-${i}`,
    title: `任务 ${i}`,
    description: i % 7 === 0 ? `说明 ${i}` : null,
    startDate: null,
    dueDate: null,
    duration: null,
    allDay: false,
    importance: pick(['high', 'medium', 'low']),
    taskState: 'todo',
    recurrenceRule: null,
    recurrenceEnd: null,
    recurrenceCount: null,
    countdownType: null,
    countdownEnabled: false,
    checklist: null,
    progress: 0,
    isPinned: false,
    tags: i % 5 === 0 ? ['工作', '重要', '周报'] : [],
    order: i,
    parentId: null,
    listId: pick(['L1', 'L2', 'L3', null]),
    userId: 'bench',
    completedAt: null,
    deletedAt: null,
    createdAt: today.toISOString(),
    updatedAt: today.toISOString(),
    aiGenerated: false,
    aiMetadata: null,
    source: null,
    ...fields,
  });
  const at = (days, hour, minute = 0) => {
    const d = new Date(today.getTime());
    d.setDate(d.getDate() + days);
    d.setHours(hour, minute, 0, 0);
    return d.toISOString();
  };

  const tasks = [];
  for (let i = 0; i < count; i++) {
    if (i % 20 === 0) {
      const back = Math.floor(rand() * 3 * 365);
      const hour = 6 + Math.floor(rand() * 14);
      tasks.push(task(i, { startDate: at(-back, hour), dueDate: at(-back, hour + 1), recurrenceRule: { freq: 'daily', interval: 1 } }));
      continue;
    }
    const kind = rand();
    if (kind < 0.1) tasks.push(task(i, {}));
    else if (kind < 0.25) {
      const done = at(-Math.floor(rand() * 10), 9);
      tasks.push(task(i, { taskState: 'done', completedAt: done, dueDate: done }));
    } else if (kind < 0.45) tasks.push(task(i, { dueDate: at(-1 - Math.floor(rand() * 20), 18) }));
    else if (kind < 0.55) {
      const s = Math.floor(rand() * 10);
      tasks.push(task(i, { startDate: at(s, 9), dueDate: at(s + 1 + Math.floor(rand() * 5), 17) }));
    } else tasks.push(task(i, { dueDate: at(Math.floor(rand() * 30), 8 + Math.floor(rand() * 12), 30) }));
  }
  return tasks;
}

/**
 * The first `count` of `benchTasks` as bodies of POST /tasks: dated,
 * recurring, done, overdue and undated, as an account holds them.
 */
export function serviceTaskBodies(today, count) {
  const editable = ['title', 'description', 'startDate', 'dueDate', 'importance', 'taskState', 'recurrenceRule', 'tags', 'completedAt'];
  return benchTasks(today, count).map((t) => Object.fromEntries(editable.filter((k) => t[k] !== null).map((k) => [k, t[k]])));
}

