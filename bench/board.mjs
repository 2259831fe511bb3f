// Board computation benchmark: 2,000 tasks, 100 of them recurring daily from
// dates up to three years back. Prints the time of computing the four columns
// and the overdue strips, beside the same computation with the recurring tasks
// expanded one occurrence at a time from their anchors.
//   node bench/board.mjs            (no display needed)
// RUNS (default 50) sets the number of timed runs of each variant.
import path from 'node:path';
import { createRequire } from 'node:module';
import { summary } from './lib.mjs';

const webDir = path.resolve(import.meta.dirname, '../web');
const require = createRequire(path.join(webDir, 'package.json'));
const esbuild = require('esbuild');

// Bundle the board's pure modules from their TypeScript sources.
const built = await esbuild.build({
  stdin: {
    contents: `export * from './tasks/buckets/buckets.ts';`,
    resolveDir: webDir,
    loader: 'ts',
  },
  bundle: true,
  format: 'esm',
  platform: 'node',
  write: false,
  logLevel: 'silent',
});
const board = await import(`data:text/javascript;base64,${Buffer.from(built.outputFiles[0].text).toString('base64')}`);

const runs = Number(process.env.RUNS ?? 50);
const DAY = 86_400_000;
const now = new Date();
const today = new Date(now.getFullYear(), now.getMonth(), now.getDate());

// A fixed pseudo-random sequence, so every run sees the same board.
let seed = 20250305;
const rand = () => ((seed = (seed * 1103515245 + 12345) % 2 ** 31) / 2 ** 31);
const pick = (xs) => xs[Math.floor(rand() * xs.length)];

function task(i, fields) {
  return {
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
  };
}

const at = (days, hour, minute = 0) => {
  const d = new Date(today.getTime());
  d.setDate(d.getDate() + days);
  d.setHours(hour, minute, 0, 0);
  return d.toISOString();
};

const tasks = [];
for (let i = 0; i < 2000; i++) {
  if (i % 20 === 0) {
    // 100 daily tasks anchored anywhere in the last three years.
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

const filters = { currentListId: null, searchQuery: '', priorityFilter: null };

function time(options) {
  const xs = [];
  let result;
  for (let r = 0; r < runs; r++) {
    const t0 = performance.now();
    result = board.computeBoardColumns(tasks, filters, now, options);
    xs.push(performance.now() - t0);
  }
  return { xs, result };
}

// Warm up both paths before timing.
for (let r = 0; r < 5; r++) {
  board.computeBoardColumns(tasks, filters, now);
  board.computeBoardColumns(tasks, filters, now, { jumpPastOccurrences: false });
}

const fast = time({});
const slow = time({ jumpPastOccurrences: false });
const count = (b) => Object.values(b.columns).reduce((n, c) => n + c.length, 0);
const overdue = (b) => Object.values(b.overdue).reduce((n, c) => n + c.length, 0);
const same = JSON.stringify(fast.result) === JSON.stringify(slow.result);

console.log(`board of ${tasks.length} tasks (${tasks.filter((t) => t.recurrenceRule).length} daily, anchored up to 3 years back)`);
console.log(`  cards in the columns: ${count(fast.result)}, in the overdue strips: ${overdue(fast.result)}`);
console.log(`columns + overdue strips, jumping past occurrences: ${summary(fast.xs)}`);
console.log(`columns + overdue strips, one occurrence at a time:  ${summary(slow.xs)}`);
console.log(`same board from both: ${same ? 'yes' : 'NO'}`);
console.log('target: under 20 ms per board computation');
