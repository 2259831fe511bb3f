// The board's four time buckets, overdue days and the per-column selections.
import type { Importance, Task } from '../model/types';
import { calendarDayDiff, parseDate } from '../model/time';
import { expandRecurrence } from '../recurrence/recurrence';

export type ColumnId = 'today' | 'tomorrow' | 'week' | 'later';

export interface KanbanColumn {
  id: ColumnId;
  title: string;
  accentColor: string;
}

export const KANBAN_COLUMNS: readonly KanbanColumn[] = [
  { id: 'today', title: '今天', accentColor: '#EF4444' },
  { id: 'tomorrow', title: '明天', accentColor: '#3B82F6' },
  { id: 'week', title: '最近7天', accentColor: '#64748B' },
  { id: 'later', title: '更远', accentColor: '#94A3B8' },
];

export const COLUMN_IDS: readonly ColumnId[] = KANBAN_COLUMNS.map((c) => c.id);

export function isColumnId(value: unknown): value is ColumnId {
  return typeof value === 'string' && (COLUMN_IDS as readonly string[]).includes(value);
}

/** Days over which the board expands recurring tasks, from today's midnight. */
export const EXPANSION_DAYS = 30;

/** Local midnight of a date's day. */
export function toDate(date: Date | string): Date {
  const d = date instanceof Date ? date : new Date(date);
  const r = new Date(2000, 0, 1);
  r.setFullYear(d.getFullYear(), d.getMonth(), d.getDate());
  return r;
}

export function addLocalDays(day: Date, n: number): Date {
  const r = new Date(day.getTime());
  r.setFullYear(day.getFullYear(), day.getMonth(), day.getDate() + n);
  return r;
}

export { calendarDayDiff };

export interface DayMarks {
  today: Date;
  tomorrow: Date;
  dayAfterTomorrow: Date;
  weekEnd: Date;
}

export function getDayMarks(now: Date = new Date()): DayMarks {
  const today = toDate(now);
  return {
    today,
    tomorrow: addLocalDays(today, 1),
    dayAfterTomorrow: addLocalDays(today, 2),
    weekEnd: addLocalDays(today, 7),
  };
}

export function getEffectiveDueDate(task: Pick<Task, 'dueDate' | 'startDate' | 'duration'>): Date | null {
  const due = parseDate(task.dueDate);
  if (due) return due;
  const start = parseDate(task.startDate);
  if (start && task.duration) return new Date(start.getTime() + task.duration * 60_000);
  return null;
}

/** Whole calendar days a task is past its deadline, or null when it is not overdue. */
export function getOverdueDays(task: Task, today: Date): number | null {
  if (task.taskState === 'done') return null;
  return overdueOf(getEffectiveDueDate(task), today);
}

function overdueOf(deadline: Date | null, today: Date): number | null {
  if (!deadline) return null;
  const days = calendarDayDiff(deadline, today);
  return days > 0 ? days : null;
}

function bucketOfDate(date: Date, marks: DayMarks): ColumnId {
  const t = date.getTime();
  if (t >= marks.weekEnd.getTime()) return 'later';
  if (t >= marks.dayAfterTomorrow.getTime()) return 'week';
  if (t >= marks.tomorrow.getTime()) return 'tomorrow';
  return 'today';
}

/** Overdue days and buckets of a task, reading its dates once. */
export function classifyTask(task: Task, marks: DayMarks): { overdueDays: number | null; columns: ColumnId[] } {
  if (task.taskState === 'done') {
    const completed = parseDate(task.completedAt);
    if (!completed) return { overdueDays: null, columns: ['later'] };
    const diff = calendarDayDiff(completed, marks.today);
    const column: ColumnId = diff === 0 ? 'today' : diff >= 1 && diff <= 6 ? 'week' : 'later';
    return { overdueDays: null, columns: [column] };
  }
  const start = parseDate(task.startDate);
  const due = parseDate(task.dueDate);
  const deadline = due ?? (start && task.duration ? new Date(start.getTime() + task.duration * 60_000) : null);
  const overdueDays = overdueOf(deadline, marks.today);
  if (overdueDays !== null) return { overdueDays, columns: [overdueDays <= 7 ? 'week' : 'later'] };

  if (!start && !deadline) return { overdueDays, columns: ['later'] };
  if (!start || !deadline) return { overdueDays, columns: [bucketOfDate((start ?? deadline)!, marks)] };

  const s = toDate(start).getTime();
  const d = toDate(deadline).getTime();
  const out: ColumnId[] = [];
  if (s < marks.tomorrow.getTime() && d >= marks.today.getTime()) out.push('today');
  if (s < marks.dayAfterTomorrow.getTime() && d >= marks.tomorrow.getTime()) out.push('tomorrow');
  if (s < marks.weekEnd.getTime() && d >= marks.dayAfterTomorrow.getTime()) out.push('week');
  if (d >= marks.weekEnd.getTime() || s >= marks.weekEnd.getTime()) out.push('later');
  return { overdueDays, columns: out.length ? out : ['later'] };
}

export function assignColumns(task: Task, now: Date | DayMarks = new Date()): ColumnId[] {
  return classifyTask(task, now instanceof Date ? getDayMarks(now) : now).columns;
}

export interface BoardFilters {
  currentListId: string | null;
  searchQuery: string;
  priorityFilter: Importance | null;
}

export function matchesSearch(task: Pick<Task, 'title' | 'description' | 'tags'>, query: string): boolean {
  const q = query.trim().toLowerCase();
  if (!q) return true;
  if (String(task.title ?? '').toLowerCase().includes(q)) return true;
  if (String(task.description ?? '').toLowerCase().includes(q)) return true;
  return Array.isArray(task.tags) && task.tags.some((tag) => String(tag).toLowerCase().includes(q));
}

export function filterTasks(tasks: Task[], filters: BoardFilters): Task[] {
  const q = (filters.searchQuery ?? '').trim();
  return tasks.filter(
    (t) =>
      (!filters.currentListId || t.listId === filters.currentListId) &&
      matchesSearch(t, q) &&
      (!filters.priorityFilter || t.importance === filters.priorityFilter),
  );
}

export interface BoardColumns {
  /** What each column shows: open before done, by `order`. */
  columns: Record<ColumnId, Task[]>;
  /** Overdue open tasks per column, least overdue first. */
  overdue: Record<ColumnId, Task[]>;
}

function emptyRecord(): Record<ColumnId, Task[]> {
  return { today: [], tomorrow: [], week: [], later: [] };
}

/** Sorts a copy by `order`, open tasks first; ties keep their order. */
function sortForColumn(tasks: Task[]): Task[] {
  return tasks
    .map((t, i) => ({ t, i }))
    .sort((a, b) => {
      const da = a.t.taskState === 'done' ? 1 : 0;
      const db = b.t.taskState === 'done' ? 1 : 0;
      if (da !== db) return da - db;
      const oa = Number(a.t.order) || 0;
      const ob = Number(b.t.order) || 0;
      return oa !== ob ? oa - ob : a.i - b.i;
    })
    .map((x) => x.t);
}

/** Occurrences of recurring tasks kept from one computation to the next. */
export type ExpansionCache = WeakMap<Task, { key: string; occurrences: Task[] }>;

export interface BoardOptions {
  /**
   * Jump over the occurrences before today instead of expanding them one by
   * one (they are overdue and never shown). On by default; off gives the
   * literal expansion, for comparison.
   */
  jumpPastOccurrences?: boolean;
  /**
   * Reuse the occurrences of a recurring task that has not changed (the same
   * object) on the same day, so unchanged occurrence cards are not drawn again.
   */
  expansionCache?: ExpansionCache;
}

/** All four columns and their overdue strips in one pass. */
export function computeBoardColumns(
  tasks: Task[],
  filters: BoardFilters,
  now: Date = new Date(),
  options: BoardOptions = {},
): BoardColumns {
  const marks = getDayMarks(now);
  const filtered = filterTasks(tasks, filters);

  const overdueWithDays: Record<ColumnId, { t: Task; days: number; i: number }[]> = {
    today: [],
    tomorrow: [],
    week: [],
    later: [],
  };
  const columns = emptyRecord();
  const place = (t: Task, i: number, countOverdue: boolean) => {
    const { overdueDays, columns: cols } = classifyTask(t, marks);
    if (overdueDays !== null) {
      // Overdue tasks show only in the strip; occurrences never count there.
      if (countOverdue && overdueDays >= 1) for (const c of cols) overdueWithDays[c].push({ t, days: overdueDays, i });
      return;
    }
    for (const c of cols) columns[c].push(t);
  };

  const recurring: Task[] = [];
  filtered.forEach((t, i) => {
    if (!t.recurrenceRule) {
      place(t, i, true);
      return;
    }
    recurring.push(t);
    const { overdueDays, columns: cols } = classifyTask(t, marks);
    if (overdueDays !== null && overdueDays >= 1) for (const c of cols) overdueWithDays[c].push({ t, days: overdueDays, i });
  });

  const rangeEnd = addLocalDays(marks.today, EXPANSION_DAYS);
  // Occurrences before today are overdue and never shown in a column, so the
  // expansion jumps over them.
  const jump = options.jumpPastOccurrences !== false;
  const expandOptions = jump ? { skipBefore: marks.today } : {};
  const cache = options.expansionCache;
  const cacheKey = `${marks.today.getTime()}|${jump}`;
  for (const t of recurring) {
    let occurrences: Task[];
    const hit = cache?.get(t);
    if (hit && hit.key === cacheKey) {
      occurrences = hit.occurrences;
    } else {
      occurrences = expandRecurrence(t, marks.today, rangeEnd, expandOptions);
      cache?.set(t, { key: cacheKey, occurrences });
    }
    for (const o of occurrences) place(o, -1, false);
  }

  const overdue = emptyRecord();
  for (const c of COLUMN_IDS) {
    columns[c] = sortForColumn(columns[c]);
    overdue[c] = overdueWithDays[c].sort((a, b) => a.days - b.days || a.i - b.i).map((x) => x.t);
  }
  return { columns, overdue };
}

export interface MoveChange {
  dueDate: string | null;
  taskState: 'todo';
  /** Present when the task has a start: it moves along to the column's day. */
  startDate?: string;
}

const COLUMN_DAY: Record<ColumnId, number> = { today: 0, tomorrow: 1, week: 2, later: 7 };

/**
 * The new dates and state of a task dropped on a column, chosen so the card
 * lands in that column. The deadline keeps its time of day (else the start's,
 * else the current time); "later" clears it. A start moves to the column's
 * first day at its own time of day, never after the new deadline.
 */
export function computeMove(task: Task, column: string, now: Date = new Date()): MoveChange {
  if (!Object.prototype.hasOwnProperty.call(COLUMN_DAY, column)) {
    return { dueDate: task.dueDate, taskState: 'todo' };
  }
  const offset = COLUMN_DAY[column as ColumnId];
  const due = parseDate(task.dueDate);
  const start = parseDate(task.startDate);
  const today = toDate(now);
  const at = (clock: Date) => {
    const d = addLocalDays(today, offset);
    d.setHours(clock.getHours(), clock.getMinutes(), 0, 0);
    return d;
  };
  const dueDate = column === 'later' ? null : at(due ?? start ?? now);
  const change: MoveChange = { dueDate: dueDate ? dueDate.toISOString() : null, taskState: 'todo' };
  if (start) {
    const moved = at(start);
    change.startDate = (dueDate && moved > dueDate ? dueDate : moved).toISOString();
  }
  return change;
}

/**
 * Moves a task to a new place in its column. Every task of the column is
 * numbered by its new position; returns the new task list and the tasks whose
 * `order` changed, or null when the task is not in the column.
 */
export function computeReorder(
  tasks: Task[],
  id: string,
  newIndex: number,
  column: ColumnId,
  now: Date = new Date(),
): { tasks: Task[]; changed: { id: string; order: number }[] } | null {
  const inColumn = tasksInColumnByOrder(tasks, column, now);
  const from = inColumn.findIndex((t) => t.id === id);
  if (from < 0) return null;
  const [moved] = inColumn.splice(from, 1);
  const index = Math.max(0, Math.min(Number.isFinite(newIndex) ? Math.floor(newIndex) : inColumn.length, inColumn.length));
  inColumn.splice(index, 0, moved);

  const newOrder = new Map<string, number>();
  inColumn.forEach((t, i) => newOrder.set(t.id, i));
  const changed: { id: string; order: number }[] = [];
  const next = tasks.map((t) => {
    const order = newOrder.get(t.id);
    if (order === undefined || order === t.order) return t;
    changed.push({ id: t.id, order });
    return { ...t, order };
  });
  return { tasks: next, changed };
}

function sortForOrder(tasks: Task[]): Task[] {
  return tasks
    .map((t, i) => ({ t, i }))
    .sort((a, b) => (Number(a.t.order) || 0) - (Number(b.t.order) || 0) || a.i - b.i)
    .map((x) => x.t);
}

/** All tasks of a column, without filters or expansion, by `order` (the list `reorderInColumn` renumbers). */
export function tasksInColumnByOrder(tasks: Task[], column: ColumnId, now: Date = new Date()): Task[] {
  const marks = getDayMarks(now);
  return sortForOrder(tasks.filter((t) => assignColumns(t, marks).includes(column)));
}
