// Board computation benchmark: 2,000 tasks, 100 of them recurring daily from
// dates up to three years back. Prints the time of computing the four columns
// and the overdue strips, beside the same computation with the recurring tasks
// expanded one occurrence at a time from their anchors.
//   node bench/board.mjs            (no display needed)
// RUNS (default 50) sets the number of timed runs of each variant.
import { summary } from './lib.mjs';
import { benchTasks, importPageModule } from './fixtures.mjs';

const board = await importPageModule('./tasks/buckets/buckets.ts');

const runs = Number(process.env.RUNS ?? 50);
const now = new Date();
const today = new Date(now.getFullYear(), now.getMonth(), now.getDate());
const tasks = benchTasks(today);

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
