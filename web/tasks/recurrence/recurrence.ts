// Expansion of recurring tasks into occurrences, on the local calendar.
import type { RecurrenceRule, Task } from '../model/types';
import { backwardOccurrenceId, forwardOccurrenceId } from '../model/occurrence';
import { calendarDayDiff, parseDate } from '../model/time';

export interface ExpandOptions {
  /**
   * Forward occurrences (other than the task itself) dated before this moment
   * are left out. Their numbers still count, so ids do not change; the
   * expansion jumps over them instead of stepping through them one by one.
   */
  skipBefore?: Date;
}

const DAY_MS = 86_400_000;

function intervalOf(rule: RecurrenceRule): number {
  const n = Math.floor(Number(rule.interval));
  return Number.isFinite(n) && n > 0 ? n : 1;
}

function countOf(rule: RecurrenceRule): number {
  const n = Math.floor(Number(rule.count));
  return Number.isFinite(n) && n > 0 ? n : 0;
}

/** A wall-clock time of day: hours, minutes, seconds, milliseconds. */
type WallTime = readonly [number, number, number, number];

function wallTimeOf(d: Date): WallTime {
  return [d.getHours(), d.getMinutes(), d.getSeconds(), d.getMilliseconds()];
}

/**
 * Local calendar date built field by field at a wall-clock time; day, month
 * and year run over as the calendar does. A time that a clock change skips
 * becomes the shifted time of that one day only.
 */
function localDate(time: WallTime, year: number, month: number, day: number): Date {
  const d = new Date(2000, 0, 1, 12);
  d.setFullYear(year, month, day);
  d.setHours(time[0], time[1], time[2], time[3]);
  return d;
}

function shiftDays(d: Date, days: number, time: WallTime = wallTimeOf(d)): Date {
  return localDate(time, d.getFullYear(), d.getMonth(), d.getDate() + days);
}

function shiftMonths(d: Date, months: number, time: WallTime = wallTimeOf(d)): Date {
  return localDate(time, d.getFullYear(), d.getMonth() + months, d.getDate());
}

function shiftYears(d: Date, years: number, time: WallTime = wallTimeOf(d)): Date {
  return localDate(time, d.getFullYear() + years, d.getMonth(), d.getDate());
}

/** Monday 0 ... Sunday 6. */
function mondayIndex(d: Date): number {
  return (d.getDay() + 6) % 7;
}

function weekdaySet(rule: RecurrenceRule): Set<number> | null {
  if (!Array.isArray(rule.byweekday) || rule.byweekday.length === 0) return null;
  return new Set(rule.byweekday.filter((w) => Number.isInteger(w) && w >= 0 && w <= 6));
}

function stepWeekdays(date: Date, days: Set<number>, dir: 1 | -1, time: WallTime): Date | null {
  for (let i = 1; i <= 7; i++) {
    const cand = shiftDays(date, i * dir, time);
    if (days.has(mondayIndex(cand))) return cand;
  }
  return null;
}

/** The next (or previous) occurrence's date at the wall-clock time `time`. */
function step(date: Date, rule: RecurrenceRule, dir: 1 | -1, time: WallTime = wallTimeOf(date)): Date | null {
  const n = intervalOf(rule) * dir;
  switch (rule.freq) {
    case 'daily':
      return shiftDays(date, n, time);
    case 'weekly': {
      const days = weekdaySet(rule);
      if (days) return stepWeekdays(date, days, dir, time);
      return shiftDays(date, 7 * n, time);
    }
    case 'monthly':
      return shiftMonths(date, n, time);
    case 'yearly':
      return shiftYears(date, n, time);
    default:
      return null;
  }
}

export function nextOccurrenceDate(date: Date | string, rule: RecurrenceRule): Date | null {
  const d = parseDate(date);
  return d && rule ? step(d, rule, 1) : null;
}

export function prevOccurrenceDate(date: Date | string, rule: RecurrenceRule): Date | null {
  const d = parseDate(date);
  return d && rule ? step(d, rule, -1) : null;
}

/** A step that only shifts the date (no month-end run-on), so it can be taken many times at once. */
function isSettled(d: Date, rule: RecurrenceRule): boolean {
  if (rule.freq === 'monthly') return d.getDate() <= 28;
  if (rule.freq === 'yearly') return !(d.getMonth() === 1 && d.getDate() === 29);
  return true;
}

const SETTLE_LIMIT = 64;

/**
 * The last forward occurrence before `bound`, as its number k (>= 1) and date,
 * found without stepping through every occurrence; null when there is none
 * or the rule gives no shortcut.
 */
export function jumpBefore(anchor: Date, rule: RecurrenceRule, bound: Date): { k: number; date: Date } | null {
  if (anchor.getTime() >= bound.getTime()) return null;
  const n = intervalOf(rule);
  const time = wallTimeOf(anchor);

  if (rule.freq === 'weekly') {
    const days = weekdaySet(rule);
    if (days) {
      if (days.size === 0) return null;
      const weeks = Math.floor((calendarDayDiff(anchor, bound) - 1) / 7);
      if (weeks < 1) return null;
      // Any 7 days after the anchor hold each listed weekday once.
      const j = shiftDays(anchor, weeks * 7, time);
      const date = days.has(mondayIndex(j)) ? j : stepWeekdays(j, days, -1, time);
      return date && date.getTime() < bound.getTime() ? { k: weeks * days.size, date } : null;
    }
  }

  let base = anchor;
  let kBase = 0;
  for (let i = 0; i < SETTLE_LIMIT && !isSettled(base, rule); i++) {
    const next = step(base, rule, 1, time);
    if (!next || next.getTime() <= base.getTime() || next.getTime() >= bound.getTime()) break;
    base = next;
    kBase++;
  }
  if (!isSettled(base, rule)) return kBase > 0 ? { k: kBase, date: base } : null;

  let shift: (d: Date, units: number) => Date;
  let units: number;
  switch (rule.freq) {
    case 'daily':
      shift = (d, s) => shiftDays(d, s * n, time);
      units = Math.floor(calendarDayDiff(base, bound) / n);
      break;
    case 'weekly':
      shift = (d, s) => shiftDays(d, s * 7 * n, time);
      units = Math.floor(calendarDayDiff(base, bound) / (7 * n));
      break;
    case 'monthly':
      shift = (d, s) => shiftMonths(d, s * n, time);
      units = Math.floor(((bound.getFullYear() - base.getFullYear()) * 12 + bound.getMonth() - base.getMonth()) / n);
      break;
    case 'yearly':
      shift = (d, s) => shiftYears(d, s * n, time);
      units = Math.floor((bound.getFullYear() - base.getFullYear()) / n);
      break;
    default:
      return null;
  }
  let s = Math.max(0, units);
  let date = shift(base, s);
  while (s > 0 && date.getTime() >= bound.getTime()) {
    s--;
    date = shift(base, s);
  }
  const k = kBase + s;
  return k > 0 ? { k, date } : null;
}

function makeOccurrence(task: Task, id: string, date: Date, span: number): Task {
  const due = date.toISOString();
  return {
    ...task,
    id,
    dueDate: due,
    startDate: span > 0 ? new Date(date.getTime() - span).toISOString() : due,
    taskState: 'todo',
    isPinned: false,
  };
}

export function expandRecurrence(task: Task, rangeStart: Date, rangeEnd: Date, options: ExpandOptions = {}): Task[] {
  const rule = task.recurrenceRule;
  if (!rule) return [task];
  const due = parseDate(task.dueDate);
  const start = parseDate(task.startDate);
  const anchor = due ?? start;
  if (!anchor) return [task];
  const earliest = start ?? anchor;
  const span = due && start ? due.getTime() - start.getTime() : 0;
  const until = parseDate(rule.until ?? null);
  const count = countOf(rule);
  const endMs = rangeEnd.getTime();
  const skipMs = options.skipBefore ? options.skipBefore.getTime() : null;
  // Every occurrence keeps the anchor's wall-clock time, whichever day the range starts.
  const time = wallTimeOf(anchor);

  const forward: Task[] = [];
  let current = anchor;
  let k = 0;
  for (;;) {
    if (current.getTime() > endMs) break;
    if (until && current.getTime() > until.getTime()) break;
    if (count && k >= count) break;
    if (k === 0) forward.push(task);
    else if (skipMs === null || current.getTime() >= skipMs) {
      forward.push(makeOccurrence(task, forwardOccurrenceId(task.id, k), current, span));
    }
    if (k === 0 && skipMs !== null && skipMs > anchor.getTime()) {
      const jump = jumpBefore(anchor, rule, options.skipBefore!);
      if (jump) {
        k = jump.k;
        current = jump.date;
        if (until && current.getTime() > until.getTime()) break;
        if (count && k >= count) break;
      }
    }
    k++;
    const next = step(current, rule, 1, time);
    if (!next || next.getTime() <= current.getTime()) break;
    current = next;
  }

  const backward: Task[] = [];
  const startMs = rangeStart.getTime();
  current = anchor;
  for (let j = 0; ; j++) {
    const prev = step(current, rule, -1, time);
    if (!prev) break;
    const p = prev.getTime();
    if (p >= current.getTime() || p < startMs || p < earliest.getTime()) break;
    if (until && p > until.getTime()) break;
    backward.push(makeOccurrence(task, backwardOccurrenceId(task.id, j + 1), prev, span));
    current = prev;
  }
  backward.reverse();
  return backward.concat(forward);
}

export function expandRecurringTasks(tasks: Task[], rangeStart: Date, rangeEnd: Date, options: ExpandOptions = {}): Task[] {
  const out: Task[] = [];
  for (const t of tasks) {
    const list = expandRecurrence(t, rangeStart, rangeEnd, options);
    for (const x of list) out.push(x);
  }
  return out;
}

export type RecurrenceValidation = { valid: true } | { valid: false; error: string };

export function validateRecurrence(input: {
  recurrenceRule: Pick<RecurrenceRule, 'freq'> | null | undefined;
  startDate: string | null | undefined;
  dueDate: string | null | undefined;
}): RecurrenceValidation {
  const rule = input.recurrenceRule;
  if (!rule) return { valid: true };
  const start = parseDate(input.startDate ?? null);
  const due = parseDate(input.dueDate ?? null);
  if (!start || !due) return { valid: false, error: '重复任务必须同时设置开始时间和截止时间' };
  switch (rule.freq) {
    case 'daily':
      if (calendarDayDiff(start, due) !== 0) return { valid: false, error: '跨天任务不能按天重复' };
      break;
    case 'weekly':
      if (due.getTime() - start.getTime() >= 7 * DAY_MS) return { valid: false, error: '跨周任务不能按周重复' };
      break;
    case 'monthly':
      if (start.getFullYear() !== due.getFullYear() || start.getMonth() !== due.getMonth()) {
        return { valid: false, error: '跨月任务不能按月重复' };
      }
      break;
    case 'yearly':
      if (start.getFullYear() !== due.getFullYear()) return { valid: false, error: '跨年任务不能按年重复' };
      break;
    default:
      break;
  }
  return { valid: true };
}
