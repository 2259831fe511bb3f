// Calendar benchmark: the month view of 2,000 tasks, 100 of them recurring
// daily from dates up to three years back: filtering, expansion over the
// displayed days, tasks per day and the lanes of the bars; and the lunar
// labels of the displayed days, first (uncached) and again; each view computed
// afresh (a month shown for the first time) and with the page's kept expansions.
//   node bench/calendar-model.mjs      (no display needed)
// RUNS (default 50) sets the number of timed runs.
import { summary } from './lib.mjs';
import { benchTasks, importPageModule } from './fixtures.mjs';

const calendar = await importPageModule('./tasks/calendar/calendarModel.ts');
const lunar = await importPageModule('./tasks/calendar/lunar.ts');

const runs = Number(process.env.RUNS ?? 50);
const now = new Date();
const today = new Date(now.getFullYear(), now.getMonth(), now.getDate());
const tasks = benchTasks(today);
const filters = { searchQuery: '', priorityFilter: null };
const noMarks = new Map();

const t0 = performance.now();
const days = calendar.displayedDays('month', now);
days.forEach((d) => lunar.lunarDayLabel(d));
const coldLunar = performance.now() - t0;

/** Times `runs` month views; with a cache, the page's expansions kept between renders. */
function time(cache) {
  for (let r = 0; r < 5; r++) calendar.computeCalendar(tasks, 'month', now, filters, noMarks, cache);
  const xs = [];
  let data;
  for (let r = 0; r < runs; r++) {
    const start = performance.now();
    data = calendar.computeCalendar(tasks, 'month', now, filters, noMarks, cache);
    data.days.forEach((d) => lunar.lunarDayLabel(d));
    xs.push(performance.now() - start);
  }
  return { xs, data };
}

const fresh = time(undefined);
const kept = time(new WeakMap());
const data = kept.data;

const entries = data.byDay.reduce((n, d) => n + d.length, 0);
const lanes = [...data.lanes.values()].reduce((n, r) => Math.max(n, r.count), 0);
console.log(`calendar month view of ${tasks.length} tasks (${tasks.filter((t) => t.recurrenceRule).length} daily, anchored up to 3 years back)`);
console.log(`  displayed days: ${data.days.length}, task entries: ${entries}, most lanes in a row: ${lanes}`);
console.log(`lunar labels of the displayed days, first time: ${coldLunar.toFixed(1)} ms`);
console.log(`month view, another month (filter, expand, per day, lanes, labels): ${summary(fresh.xs)}`);
console.log(`month view, same month again (a render after a change):             ${summary(kept.xs)}`);
console.log(`same view from both: ${JSON.stringify(fresh.data.byDay.map((d) => d.map((t) => t.id))) === JSON.stringify(data.byDay.map((d) => d.map((t) => t.id))) ? 'yes' : 'NO'}`);
console.log('target: under 20 ms per month view');
