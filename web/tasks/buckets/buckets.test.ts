import { describe, expect, it } from 'vitest';
import type { Task } from '../model/types';
import { assignColumns, computeBoardColumns, computeMove, computeReorder, filterTasks, getEffectiveDueDate, getOverdueDays, toDate, type BoardFilters } from './buckets';
import { iso, local, makeTask } from '../testing/makeTask';

// Wednesday 2025-03-05, 20:00.
const NOW = local(2025, 3, 5, 20);
const TODAY = toDate(NOW);
const NO_FILTERS: BoardFilters = { currentListId: null, searchQuery: '', priorityFilter: null };
const day = (offset: number, h = 9, mi = 0) => iso(2025, 3, 5 + offset, h, mi);

describe('getEffectiveDueDate and getOverdueDays', () => {
  it.each<[string, Partial<Task>, number | null]>([
    ['due yesterday', { dueDate: day(-1, 23, 59) }, 1],
    ['due 8 days ago', { dueDate: day(-8) }, 8],
    ['due today 08:00, seen at 20:00', { dueDate: day(0, 8) }, null],
    ['done, due long ago', { dueDate: day(-30), taskState: 'done' }, null],
    ['start 3 days ago, no duration', { startDate: day(-3) }, null],
    ['start 3 days ago, 60 minutes', { startDate: day(-3), duration: 60 }, 3],
    ['start 3 days ago, duration 0', { startDate: day(-3), duration: 0 }, null],
    ['blocked counts as open', { dueDate: day(-2), taskState: 'blocked' }, 2],
    ['unreadable due date', { dueDate: 'soon' }, null],
  ])('%s', (_n, fields, days) => {
    expect(getOverdueDays(makeTask(fields), TODAY)).toBe(days);
  });

  it('takes start + duration when there is no due date', () => {
    expect(getEffectiveDueDate(makeTask({ startDate: day(0, 9), duration: 90 }))?.toISOString()).toBe(day(0, 10, 30));
    expect(getEffectiveDueDate(makeTask({ startDate: day(0, 9), dueDate: day(1), duration: 90 }))?.toISOString()).toBe(day(1));
  });
});

describe('assignColumns', () => {
  it.each<[string, Partial<Task>, string[]]>([
    ['no dates', {}, ['later']],
    ['due today', { dueDate: day(0, 22) }, ['today']],
    ['due tomorrow', { dueDate: day(1) }, ['tomorrow']],
    ['due the day after tomorrow', { dueDate: day(2) }, ['week']],
    ['due in 6 days', { dueDate: day(6, 23, 59) }, ['week']],
    ['due in 7 days', { dueDate: day(7, 0) }, ['later']],
    ['start only, 3 days ago', { startDate: day(-3) }, ['today']],
    ['start only, tomorrow', { startDate: day(1) }, ['tomorrow']],
    ['overdue by 1 day', { dueDate: day(-1) }, ['week']],
    ['overdue by 7 days', { dueDate: day(-7) }, ['week']],
    ['overdue by 8 days', { dueDate: day(-8) }, ['later']],
    ['start only 3 days ago with 60 minutes (overdue)', { startDate: day(-3), duration: 60 }, ['week']],
    ['today to the day after tomorrow', { startDate: day(0), dueDate: day(2) }, ['today', 'tomorrow', 'week']],
    ['tomorrow to 10 days on', { startDate: day(1), dueDate: day(10) }, ['tomorrow', 'week', 'later']],
    ['started last week, due tomorrow', { startDate: day(-6), dueDate: day(1) }, ['today', 'tomorrow']],
    ['both dates in 9 days', { startDate: day(9), dueDate: day(9, 10) }, ['later']],
    ['start after due (bad data)', { startDate: day(3), dueDate: day(0, 21) }, ['later']],
    ['done today', { taskState: 'done', completedAt: day(0, 8), dueDate: day(-20) }, ['today']],
    ['done 2 days ago', { taskState: 'done', completedAt: day(-2), dueDate: day(3) }, ['week']],
    ['done 6 days ago', { taskState: 'done', completedAt: day(-6) }, ['week']],
    ['done 7 days ago', { taskState: 'done', completedAt: day(-7) }, ['later']],
    ['done in the future', { taskState: 'done', completedAt: day(1) }, ['later']],
    ['done without completedAt', { taskState: 'done', dueDate: day(0) }, ['later']],
  ])('%s', (_n, fields, columns) => {
    expect(assignColumns(makeTask(fields), NOW)).toEqual(columns);
  });
});

describe('board filters', () => {
  const lab = makeTask({ title: 'lab', listId: 'L1', importance: 'high' });
  const tagged = makeTask({ title: '购物', tags: ['ABC'], listId: 'L2' });
  const described = makeTask({ title: '会议', description: '带上 about 文件', importance: 'low' });
  const other = makeTask({ title: '其他' });
  const all = [lab, tagged, described, other];

  it.each<[string, Partial<BoardFilters>, Task[]]>([
    ['none', {}, all],
    ['search trims and ignores case', { searchQuery: 'Ab ' }, [lab, tagged, described]],
    ['blank search', { searchQuery: '   ' }, all],
    ['list', { currentListId: 'L1' }, [lab]],
    ['importance', { priorityFilter: 'low' }, [described]],
    ['all three', { currentListId: 'L1', searchQuery: 'ab', priorityFilter: 'medium' }, []],
  ])('%s', (_n, f, expected) => {
    expect(filterTasks(all, { ...NO_FILTERS, ...f })).toEqual(expected);
  });
});

describe('computeBoardColumns', () => {
  const ids = (list: Task[]) => list.map((t) => t.id);

  it('keeps overdue tasks out of the columns and lists them by overdue days', () => {
    const a = makeTask({ id: 'a', dueDate: day(-3), order: 1 });
    const b = makeTask({ id: 'b', dueDate: day(-1), order: 2 });
    const c = makeTask({ id: 'c', dueDate: day(-9), order: 3 });
    const d = makeTask({ id: 'd', dueDate: day(3), order: 4 });
    const board = computeBoardColumns([a, b, c, d], NO_FILTERS, NOW);
    expect(ids(board.columns.week)).toEqual(['d']);
    expect(ids(board.overdue.week)).toEqual(['b', 'a']);
    expect(ids(board.overdue.later)).toEqual(['c']);
    expect(ids(board.columns.later)).toEqual([]);
  });

  it('sorts open before done, then by order', () => {
    const done = makeTask({ id: 'done', taskState: 'done', completedAt: day(0, 9), order: 0 });
    const second = makeTask({ id: 'second', dueDate: day(0, 22), order: 5 });
    const first = makeTask({ id: 'first', dueDate: day(0, 23), order: 1 });
    expect(ids(computeBoardColumns([done, second, first], NO_FILTERS, NOW).columns.today)).toEqual(['first', 'second', 'done']);
  });

  it('spreads a daily task started today over the columns', () => {
    const task = makeTask({ id: 'r', startDate: day(0, 21), dueDate: day(0, 22), recurrenceRule: { freq: 'daily', interval: 1 } });
    const { columns } = computeBoardColumns([task], NO_FILTERS, NOW);
    expect(ids(columns.today)).toEqual(['r']);
    expect(ids(columns.tomorrow)).toEqual(['r#1']);
    expect(ids(columns.week)).toEqual(['r#2', 'r#3', 'r#4', 'r#5', 'r#6']);
    expect(ids(columns.later)).toEqual(Array.from({ length: 23 }, (_, i) => `r#${i + 7}`));
  });

  it('shows the upcoming occurrences of a daily task anchored years ago', () => {
    const task = makeTask({ id: 'r', dueDate: iso(2022, 3, 5, 22), recurrenceRule: { freq: 'daily', interval: 1 } });
    const board = computeBoardColumns([task], NO_FILTERS, NOW);
    expect(ids(board.columns.today)).toEqual(['r#1096']);
    expect(ids(board.columns.tomorrow)).toEqual(['r#1097']);
    expect(ids(board.overdue.later)).toEqual(['r']);
  });

  it('jumping over past occurrences shows the same board as expanding them one by one', () => {
    const tasks = [
      makeTask({ id: 'd', dueDate: iso(2023, 1, 9, 21), recurrenceRule: { freq: 'daily', interval: 1 } }),
      makeTask({ id: 'd3', startDate: iso(2024, 7, 1, 8), dueDate: iso(2024, 7, 1, 9), recurrenceRule: { freq: 'daily', interval: 3 } }),
      makeTask({ id: 'w', dueDate: iso(2024, 2, 29, 7), recurrenceRule: { freq: 'weekly', interval: 1, byweekday: [1, 4] } }),
      makeTask({ id: 'm', dueDate: iso(2022, 1, 31, 9), recurrenceRule: { freq: 'monthly', interval: 1 } }),
      makeTask({ id: 'y', dueDate: iso(2020, 3, 6, 9), recurrenceRule: { freq: 'yearly', interval: 1 } }),
      makeTask({ id: 'c', dueDate: iso(2025, 2, 1, 9), recurrenceRule: { freq: 'daily', interval: 1, count: 40 } }),
      makeTask({ id: 'plain', dueDate: day(1) }),
    ];
    const fast = computeBoardColumns(tasks, NO_FILTERS, NOW);
    const slow = computeBoardColumns(tasks, NO_FILTERS, NOW, { jumpPastOccurrences: false });
    expect(fast).toEqual(slow);
    expect(ids(fast.columns.today).length).toBeGreaterThan(0);
  });

  it('applies the filters to both selections', () => {
    const hit = makeTask({ id: 'hit', title: 'Report', dueDate: day(-2) });
    const miss = makeTask({ id: 'miss', title: 'Other', dueDate: day(-2) });
    const board = computeBoardColumns([hit, miss], { ...NO_FILTERS, searchQuery: 'rep' }, NOW);
    expect(ids(board.overdue.week)).toEqual(['hit']);
  });
});

describe('computeMove', () => {
  const now = local(2025, 3, 5, 14, 37, 42);
  it.each<[string, Partial<Task>, string, string | null]>([
    ['today, keeping the due time', { dueDate: day(4, 8, 15) }, 'today', day(0, 8, 15)],
    ['tomorrow', { dueDate: day(-3, 18) }, 'tomorrow', day(1, 18)],
    ['week is the day after tomorrow', { dueDate: day(9, 7, 5) }, 'week', day(2, 7, 5)],
    ['no due date takes the current time without seconds', {}, 'week', day(2, 14, 37)],
    ['later clears the deadline', { dueDate: day(0, 9) }, 'later', null],
    ['unknown column keeps the deadline', { dueDate: day(3, 9) }, 'elsewhere', day(3, 9)],
  ])('%s', (_n, fields, column, due) => {
    expect(computeMove(makeTask({ taskState: 'done', ...fields }), column, now)).toEqual({ dueDate: due, taskState: 'todo' });
  });

  it.each<[string, Partial<Task>, string, string | null, string]>([
    ['a start-only task to today keeps its time of day', { startDate: day(1, 15) }, 'today', day(0, 15), day(0, 15)],
    ['a start-only task to later moves its start to the week\'s end', { startDate: day(1, 15) }, 'later', null, day(7, 15)],
    ['a start before the deadline keeps both times', { startDate: day(5, 9), dueDate: day(5, 11) }, 'tomorrow', day(1, 11), day(1, 9)],
    ['a start never lands after the new deadline', { startDate: day(1, 18), dueDate: day(1, 18) }, 'week', day(2, 18), day(2, 18)],
    ['a start three days ago goes to tomorrow', { startDate: day(-3, 8) }, 'tomorrow', day(1, 8), day(1, 8)],
  ])('%s', (_n, fields, column, due, start) => {
    expect(computeMove(makeTask(fields), column, now)).toEqual({ dueDate: due, startDate: start, taskState: 'todo' });
  });

  // Every kind of dated task, dropped on every column, lands in that column.
  const kinds: [string, Partial<Task>][] = [
    ['no dates', {}],
    ['due only', { dueDate: day(3, 10) }],
    ['start only, tomorrow 15:00', { startDate: day(1, 15) }],
    ['start only, an hour ago', { startDate: day(0, 13, 30) }],
    ['start only, last week', { startDate: day(-6, 23, 50) }],
    ['start and duration', { startDate: day(9, 16), duration: 90 }],
    ['start and deadline on one day', { startDate: day(2, 8), dueDate: day(2, 20) }],
    ['done yesterday', { startDate: day(-1, 9), taskState: 'done', completedAt: day(-1, 10) }],
  ];
  const columns = ['today', 'tomorrow', 'week', 'later'] as const;
  it.each(kinds.flatMap(([name, fields]) => columns.map((c) => [name, fields, c] as const)))(
    '%s dropped on %s lands there',
    (_n, fields, column) => {
      const task = makeTask(fields);
      const moved = { ...task, ...computeMove(task, column, now), completedAt: null };
      expect(assignColumns(moved, now)).toContain(column);
      if (moved.startDate && moved.dueDate) expect(moved.startDate <= moved.dueDate).toBe(true);
    },
  );
});

describe('computeReorder', () => {
  const column = () => [
    makeTask({ id: 'a', dueDate: day(0, 21), order: 10 }),
    makeTask({ id: 'x', dueDate: day(3), order: 11 }),
    makeTask({ id: 'b', dueDate: day(0, 22), order: 20 }),
    makeTask({ id: 'c', dueDate: day(0, 23), order: 30 }),
    makeTask({ id: 'd', taskState: 'done', completedAt: day(0, 8), order: 40 }),
  ];

  it.each<[string, string, number, string[], [string, number][]]>([
    ['to the front', 'c', 0, ['c', 'a', 'b', 'd'], [['a', 1], ['b', 2], ['c', 0], ['d', 3]]],
    ['past the end appends', 'a', 99, ['b', 'c', 'd', 'a'], [['a', 3], ['b', 0], ['c', 1], ['d', 2]]],
    ['negative index goes first', 'b', -4, ['b', 'a', 'c', 'd'], [['a', 1], ['b', 0], ['c', 2], ['d', 3]]],
  ])('%s: every changed order is reported', (_n, id, index, expectedOrder, changed) => {
    const r = computeReorder(column(), id, index, 'today', NOW)!;
    const today = r.tasks.filter((t) => t.id !== 'x').sort((p, q) => p.order - q.order);
    expect(today.map((t) => t.id)).toEqual(expectedOrder);
    expect(r.changed.map((c) => [c.id, c.order]).sort()).toEqual(changed);
    expect(r.tasks.find((t) => t.id === 'x')!.order).toBe(11);
  });

  it('reports only the orders that changed', () => {
    const tasks = column().map((t, i) => ({ ...t, order: [0, 11, 1, 2, 3][i] }));
    const r = computeReorder(tasks, 'c', 1, 'today', NOW)!;
    expect(r.changed).toEqual([
      { id: 'b', order: 2 },
      { id: 'c', order: 1 },
    ]);
  });

  it('does nothing for a task outside the column', () => {
    expect(computeReorder(column(), 'x', 0, 'today', NOW)).toBeNull();
    expect(computeReorder(column(), 'a#3', 0, 'today', NOW)).toBeNull();
  });
});
