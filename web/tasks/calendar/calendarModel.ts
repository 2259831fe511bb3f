// What the calendar shows: displayed days, tasks per day, lanes of the
// multi-day bars, colours and the lunar labels.
import {
  addDays,
  addMonths,
  addWeeks,
  eachDayOfInterval,
  endOfMonth,
  endOfWeek,
  format,
  startOfMonth,
  startOfWeek,
} from 'date-fns';
import { zhCN } from 'date-fns/locale';
import { filterTasks, getEffectiveDueDate, toDate } from '../buckets/buckets';
import { getBaseId, scheduledDateOf } from '../model/occurrence';
import { calendarDayDiff, dayKey, parseDate } from '../model/time';
import type { Importance, Task } from '../model/types';
import { expandRecurrence } from '../recurrence/recurrence';
import { sameMarks } from '../occurrence/useOccurrenceMarks';

export type CalendarView = 'month' | 'week' | 'day';

export const CALENDAR_VIEWS: readonly { id: CalendarView; label: string }[] = [
  { id: 'month', label: '月' },
  { id: 'week', label: '周' },
  { id: 'day', label: '日' },
];

export const WEEK_STARTS_ON = 1 as const;
export const CALENDAR_WEEKDAYS_MON = ['一', '二', '三', '四', '五', '六', '日'] as const;
export const CALENDAR_WEEKDAYS_SUN = ['日', '一', '二', '三', '四', '五', '六'] as const;
export const CALENDAR_IMPORTANCE_COLORS: Record<Importance, string> = {
  high: '#EF4444',
  medium: '#F97316',
  low: '#3B82F6',
};
export const NEUTRAL_COLOR = '#94A3B8';

/** Completed or skipped local days (YYYY-MM-DD) per base task id. */
export type DayMarks = Map<string, Set<string>>;

function marked(marks: DayMarks, task: Task): boolean {
  const day = dayKey(scheduledDateOf(task));
  return !!day && !!marks.get(getBaseId(task.id))?.has(day);
}
export const OVERDUE_COLOR = '#EF4444';

const WEEK = { weekStartsOn: WEEK_STARTS_ON, locale: zhCN } as const;

/** Month: Monday of the 1st's week to Sunday of the last day's week; week: Monday to Sunday; day: that day. */
export function displayedDays(view: CalendarView, date: Date): Date[] {
  if (view === 'day') return [toDate(date)];
  const from = view === 'month' ? startOfWeek(startOfMonth(date), WEEK) : startOfWeek(date, WEEK);
  const to = view === 'month' ? endOfWeek(endOfMonth(date), WEEK) : endOfWeek(date, WEEK);
  return eachDayOfInterval({ start: from, end: to });
}

/** One month, week or day back or on, keeping the time of day; 31 January steps to the end of February. */
export function stepDate(view: CalendarView, date: Date, direction: 1 | -1): Date {
  if (view === 'month') return addMonths(date, direction);
  if (view === 'week') return addWeeks(date, direction);
  return addDays(date, direction);
}

export function calendarTitle(view: CalendarView, date: Date, days: Date[]): string {
  if (view === 'month') return format(date, 'yyyy年 M月');
  if (view === 'week') return `${format(days[0], 'M月d日')} - ${format(days[days.length - 1], 'M月d日')}`;
  return format(date, 'yyyy年 M月d日');
}

type DaySpan = { first: Date; last: Date } | null;

// Spans by task record; records are replaced, never changed, when a task changes.
const spans = new WeakMap<object, DaySpan>();

/** First and last local day a task is entered on; a deadline before the start gives its deadline's day alone. */
export function taskDaySpan(task: Pick<Task, 'startDate' | 'dueDate'>): DaySpan {
  let span = spans.get(task);
  if (span === undefined) {
    span = computeSpan(task);
    spans.set(task, span);
  }
  return span;
}

function computeSpan(task: Pick<Task, 'startDate' | 'dueDate'>): DaySpan {
  const start = parseDate(task.startDate);
  const due = parseDate(task.dueDate);
  if (start && due) {
    const s = toDate(start);
    const d = toDate(due);
    return d.getTime() < s.getTime() ? { first: d, last: d } : { first: s, last: d };
  }
  const only = start ?? due;
  if (!only) return null;
  const day = toDate(only);
  return { first: day, last: day };
}

export function isMultiDayTask(task: Pick<Task, 'startDate' | 'dueDate'>): boolean {
  const span = taskDaySpan(task);
  return !!span && span.first.getTime() !== span.last.getTime();
}

/** Not done, and the effective deadline lies before today's midnight. */
export function isTaskOverdue(task: Task, today: Date): boolean {
  if (task.taskState === 'done') return false;
  const deadline = getEffectiveDueDate(task);
  return !!deadline && deadline.getTime() < toDate(today).getTime();
}

/** A plain task by its state; a recurring task or occurrence by its base task's completed days. */
export function isOccurrenceCompleted(task: Task, completed: DayMarks): boolean {
  if (!task.recurrenceRule) return task.taskState === 'done';
  return marked(completed, task);
}

export function taskBarColor(task: Task, done: boolean, today: Date): string {
  if (done) return NEUTRAL_COLOR;
  if (isTaskOverdue(task, today)) return OVERDUE_COLOR;
  return CALENDAR_IMPORTANCE_COLORS[task.importance as Importance] ?? NEUTRAL_COLOR;
}

/** Tasks per displayed day (same index as `days`); only the displayed part of a span is entered. */
export function tasksByDay(tasks: Task[], days: Date[]): Task[][] {
  const out: Task[][] = days.map(() => []);
  if (days.length === 0) return out;
  const first = days[0];
  for (const task of tasks) {
    const span = taskDaySpan(task);
    if (!span) continue;
    const from = Math.max(0, calendarDayDiff(first, span.first));
    const to = Math.min(days.length - 1, calendarDayDiff(first, span.last));
    for (let i = from; i <= to; i++) out[i].push(task);
  }
  return out;
}

export interface RowLanes {
  /** Lane of each multi-day task of the row, by task id. */
  lanes: Map<string, number>;
  /** Number of lanes used in the row. */
  count: number;
}

function dayIndexKey(day: Date): string {
  return `${day.getFullYear()}-${day.getMonth() + 1}-${day.getDate()}`;
}

/** yyyy-MM-dd of a local day. */
export function isoDay(day: Date): string {
  return `${day.getFullYear()}-${String(day.getMonth() + 1).padStart(2, '0')}-${String(day.getDate()).padStart(2, '0')}`;
}

/**
 * Per row of 7 displayed days, the multi-day tasks of the row by start, each
 * in the lowest lane free on every day of the row it covers. Keyed by the
 * row's first day.
 */
export function assignLanes(days: Date[], byDay: Task[][]): Map<string, RowLanes> {
  const result = new Map<string, RowLanes>();
  for (let r = 0; r < days.length; r += 7) {
    const rowTasks: Task[] = [];
    const covers = new Map<string, number[]>();
    for (let i = r; i < Math.min(r + 7, days.length); i++) {
      for (const task of byDay[i]) {
        if (!isMultiDayTask(task)) continue;
        let list = covers.get(task.id);
        if (!list) {
          covers.set(task.id, (list = []));
          rowTasks.push(task);
        }
        list.push(i - r);
      }
    }
    const startOf = new Map(rowTasks.map((t) => [t, parseDate(t.startDate)?.getTime() ?? 0]));
    rowTasks.sort((a, b) => startOf.get(a)! - startOf.get(b)!);
    const taken: Set<number>[] = Array.from({ length: 7 }, () => new Set<number>());
    const lanes = new Map<string, number>();
    let count = 0;
    for (const task of rowTasks) {
      const cols = covers.get(task.id)!;
      let lane = 0;
      while (cols.some((c) => taken[c].has(lane))) lane++;
      for (const c of cols) taken[c].add(lane);
      lanes.set(task.id, lane);
      count = Math.max(count, lane + 1);
    }
    result.set(dayIndexKey(days[r]), { lanes, count });
  }
  return result;
}

export function rowLanesOf(lanes: Map<string, RowLanes>, rowFirstDay: Date): RowLanes {
  return lanes.get(dayIndexKey(rowFirstDay)) ?? { lanes: new Map(), count: 0 };
}

export interface BarPiece {
  /** The title on the start day and on a Monday the task reached from an earlier day; else empty. */
  label: string;
  roundLeft: boolean;
  roundRight: boolean;
}

/** How a multi-day task's bar looks on one day it covers. */
export function barPiece(task: Task, day: Date): BarPiece {
  const span = taskDaySpan(task);
  const t = toDate(day).getTime();
  const isStart = !!span && span.first.getTime() === t;
  const isEnd = !!span && span.last.getTime() === t;
  const continued = !!span && span.first.getTime() < t && day.getDay() === WEEK_STARTS_ON;
  return { label: isStart || continued ? task.title : '', roundLeft: isStart, roundRight: isEnd };
}

export interface CalendarFilters {
  searchQuery: string;
  priorityFilter: Importance | null;
}

export interface CalendarData {
  days: Date[];
  byDay: Task[][];
  lanes: Map<string, RowLanes>;
}

/** Occurrences of each recurring task over a range, kept while the task and the range stay the same. */
export type CalendarExpansionCache = WeakMap<Task, { key: string; occurrences: Task[] }>;

// Kept for the page's whole life: showing the calendar again, or after the
// data was prepared ahead, finds its month already computed.
const expansions: CalendarExpansionCache = new WeakMap();
let last: { tasks: Task[]; view: CalendarView; from: number; query: string; priority: string | null; skipped: DayMarks; data: CalendarData } | null = null;

/**
 * `computeCalendar` with the page's kept expansions, answering the same
 * object while the tasks, the displayed days, the filters and the skipped
 * days (compared by content) are the same.
 */
export function calendarData(tasks: Task[], view: CalendarView, date: Date, filters: CalendarFilters, skipped: DayMarks): CalendarData {
  const from = displayedDays(view, date)[0].getTime();
  const query = filters.searchQuery;
  const priority = filters.priorityFilter;
  if (last && last.tasks === tasks && last.view === view && last.from === from && last.query === query && last.priority === priority && sameMarks(last.skipped, skipped)) {
    return last.data;
  }
  const data = computeCalendar(tasks, view, date, filters, skipped, expansions);
  last = { tasks, view, from, query, priority, skipped, data };
  return data;
}

/**
 * The view's data: the store's tasks filtered by search and importance (not by
 * list), recurring ones expanded over the displayed days less skipped
 * occurrences, entered per day, with the lanes of the bars.
 */
export function computeCalendar(
  tasks: Task[],
  view: CalendarView,
  date: Date,
  filters: CalendarFilters,
  skipped: DayMarks,
  cache?: CalendarExpansionCache,
): CalendarData {
  const days = displayedDays(view, date);
  const filtered = filterTasks(tasks, { currentListId: null, searchQuery: filters.searchQuery, priorityFilter: filters.priorityFilter });
  const rangeStart = days[0];
  const rangeEnd = new Date(addDays(days[days.length - 1], 1).getTime() - 1);
  const key = `${rangeStart.getTime()}|${rangeEnd.getTime()}`;
  const expanded: Task[] = [];
  for (const task of filtered) {
    if (!task.recurrenceRule) {
      expanded.push(task);
      continue;
    }
    let occurrences = cache?.get(task)?.key === key ? cache.get(task)!.occurrences : null;
    if (!occurrences) {
      // Occurrences dated before the first displayed day lie wholly before it.
      occurrences = expandRecurrence(task, rangeStart, rangeEnd, { skipBefore: rangeStart });
      cache?.set(task, { key, occurrences });
    }
    for (const o of occurrences) if (!marked(skipped, o)) expanded.push(o);
  }
  const byDay = tasksByDay(expanded, days);
  return { days, byDay, lanes: view === 'day' ? new Map() : assignLanes(days, byDay) };
}
