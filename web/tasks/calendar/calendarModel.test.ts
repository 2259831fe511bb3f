import { describe, expect, it } from 'vitest';
import { format } from 'date-fns';
import type { Task } from '../model/types';
import { iso, local, makeTask } from '../testing/makeTask';
import {
  assignLanes,
  barPiece,
  calendarData,
  computeCalendar,
  displayedDays,
  isMultiDayTask,
  stepDate,
  taskBarColor,
  tasksByDay,
} from './calendarModel';
import { Solar } from 'lunar-javascript';
import { lunarDayLabel } from './lunar';

const key = (d: Date) => format(d, 'yyyy-MM-dd');
const noMarks = new Map<string, Set<string>>();
const filters = { searchQuery: '', priorityFilter: null };

describe('displayed days', () => {
  it.each([
    ['a 28-day month starting on a Monday (February 2027)', local(2027, 2, 14), 28, '2027-02-01', '2027-02-28'],
    ['a 31-day month starting on a Sunday (December 2024)', local(2024, 12, 9), 42, '2024-11-25', '2025-01-05'],
    ['an ordinary month (March 2025)', local(2025, 3, 5), 42, '2025-02-24', '2025-04-06'],
    ['a month of five rows (May 2025)', local(2025, 5, 20), 35, '2025-04-28', '2025-06-01'],
  ])('%s', (_case, date, count, first, last) => {
    const days = displayedDays('month', date);
    expect(days).toHaveLength(count);
    expect([key(days[0]), key(days[days.length - 1])]).toEqual([first, last]);
    expect(days.every((d) => d.getHours() === 0)).toBe(true);
  });

  it('week view runs Monday to Sunday; day view is the one day', () => {
    expect(displayedDays('week', local(2025, 3, 9, 15)).map(key)).toEqual([
      '2025-03-03', '2025-03-04', '2025-03-05', '2025-03-06', '2025-03-07', '2025-03-08', '2025-03-09',
    ]);
    expect(displayedDays('day', local(2025, 3, 9, 15)).map(key)).toEqual(['2025-03-09']);
  });
});

describe('stepping', () => {
  it.each([
    ['month from 31 January to the end of February', 'month', local(2025, 1, 31, 10, 30), 1, local(2025, 2, 28, 10, 30)],
    ['month from 31 January in a leap year', 'month', local(2024, 1, 31, 10, 30), 1, local(2024, 2, 29, 10, 30)],
    ['month back from 31 March', 'month', local(2025, 3, 31, 8), -1, local(2025, 2, 28, 8)],
    ['week on', 'week', local(2025, 3, 5, 9), 1, local(2025, 3, 12, 9)],
    ['day back over a month end', 'day', local(2025, 3, 1, 9), -1, local(2025, 2, 28, 9)],
  ] as const)('%s', (_case, view, from, dir, to) => {
    expect(stepDate(view, from, dir)).toEqual(to);
  });
});

describe('tasks by day', () => {
  const week = displayedDays('week', local(2025, 3, 5));

  it.each([
    ['start and due', { startDate: iso(2025, 3, 4, 9), dueDate: iso(2025, 3, 6, 18) }, ['2025-03-04', '2025-03-05', '2025-03-06']],
    ['only a due date', { dueDate: iso(2025, 3, 7, 18) }, ['2025-03-07']],
    ['only a start date', { startDate: iso(2025, 3, 3, 8) }, ['2025-03-03']],
    ['a deadline before its start: one day, the deadline\'s', { startDate: iso(2025, 3, 8, 9), dueDate: iso(2025, 3, 5, 18) }, ['2025-03-05']],
    ['a span beyond the displayed days: only the displayed part', { startDate: iso(2025, 2, 20), dueDate: iso(2025, 3, 4) }, ['2025-03-03', '2025-03-04']],
    ['no dates', {}, []],
  ])('%s', (_case, fields, expected) => {
    const t = makeTask(fields);
    const byDay = tasksByDay([t], week);
    expect(week.filter((_, i) => byDay[i].includes(t)).map(key)).toEqual(expected);
  });

  it('a deadline before the start is not a multi-day task', () => {
    expect(isMultiDayTask(makeTask({ startDate: iso(2025, 3, 8, 9), dueDate: iso(2025, 3, 5, 18) }))).toBe(false);
    expect(isMultiDayTask(makeTask({ startDate: iso(2025, 3, 5, 9), dueDate: iso(2025, 3, 5, 18) }))).toBe(false);
    expect(isMultiDayTask(makeTask({ startDate: iso(2025, 3, 5, 23), dueDate: iso(2025, 3, 6, 1) }))).toBe(true);
  });
});

describe('assignLanes', () => {
  const days = displayedDays('month', local(2025, 3, 5));
  const lanesOf = (tasks: Task[]) => {
    const lanes = assignLanes(days, tasksByDay(tasks, days));
    return (t: Task, rowStart: string) => {
      const row = lanes.get(rowStart)!;
      return row.lanes.get(t.id);
    };
  };

  it('overlapping tasks take lanes 0 and 1; one starting after the first ends reuses lane 0', () => {
    const a = makeTask({ startDate: iso(2025, 3, 3, 9), dueDate: iso(2025, 3, 4, 9) });
    const b = makeTask({ startDate: iso(2025, 3, 4, 9), dueDate: iso(2025, 3, 7, 9) });
    const c = makeTask({ startDate: iso(2025, 3, 5, 9), dueDate: iso(2025, 3, 6, 9) });
    const lane = lanesOf([c, b, a]);
    expect([lane(a, '2025-3-3'), lane(b, '2025-3-3'), lane(c, '2025-3-3')]).toEqual([0, 1, 0]);
    expect(assignLanes(days, tasksByDay([a, b, c], days)).get('2025-3-3')!.count).toBe(2);
  });

  it('lanes are kept per row: a task continuing into the next week starts there in lane 0', () => {
    const long = makeTask({ startDate: iso(2025, 3, 8, 9), dueDate: iso(2025, 3, 11, 9) });
    const early = makeTask({ startDate: iso(2025, 3, 6, 9), dueDate: iso(2025, 3, 9, 9) });
    const lane = lanesOf([long, early]);
    expect([lane(early, '2025-3-3'), lane(long, '2025-3-3'), lane(long, '2025-3-10')]).toEqual([0, 1, 0]);
    expect(lane(early, '2025-3-10')).toBeUndefined();
  });

  it('single-day tasks take no lane', () => {
    const one = makeTask({ dueDate: iso(2025, 3, 5, 9) });
    expect(lanesOf([one])(one, '2025-3-3')).toBeUndefined();
  });
});

describe('bars', () => {
  it('a Thursday-to-Tuesday task is split at the week: Thursday to Sunday titled on Thursday, Monday to Tuesday titled on Monday', () => {
    const t = makeTask({ title: '出差', startDate: iso(2025, 3, 6, 9), dueDate: iso(2025, 3, 11, 18) });
    const days = displayedDays('month', local(2025, 3, 5));
    const byDay = tasksByDay([t], days);
    const pieces = days.flatMap((d, i) => (byDay[i].includes(t) ? [[format(d, 'EEE d'), barPiece(t, d)] as const] : []));
    expect(pieces.map(([d, p]) => [d, p.label, p.roundLeft, p.roundRight])).toEqual([
      ['Thu 6', '出差', true, false],
      ['Fri 7', '', false, false],
      ['Sat 8', '', false, false],
      ['Sun 9', '', false, false],
      ['Mon 10', '出差', false, false],
      ['Tue 11', '', false, true],
    ]);
    const lanes = assignLanes(days, byDay);
    expect([lanes.get('2025-3-3')!.lanes.get(t.id), lanes.get('2025-3-10')!.lanes.get(t.id)]).toEqual([0, 0]);
  });

  it.each([
    ['done', makeTask({ importance: 'high' }), true, '#94A3B8'],
    ['overdue', makeTask({ importance: 'low', dueDate: iso(2025, 3, 4, 23) }), false, '#EF4444'],
    ['high', makeTask({ importance: 'high', dueDate: iso(2025, 3, 5, 8) }), false, '#EF4444'],
    ['medium', makeTask({ importance: 'medium' }), false, '#F97316'],
    ['low', makeTask({ importance: 'low' }), false, '#3B82F6'],
    ['unknown importance', makeTask({ importance: 'urgent' as never }), false, '#94A3B8'],
  ])('colour: %s', (_case, task, done, color) => {
    expect(taskBarColor(task, done, local(2025, 3, 5))).toBe(color);
  });
});

describe('lunar day labels', () => {
  it.each([
    ['春节 2025', local(2025, 1, 29), '正月'],
    ['the day after', local(2025, 1, 30), '初二'],
    ['元宵 2025', local(2025, 2, 12), '十五'],
    ['初一 of the seventh month', local(2025, 8, 23), '七月'],
    ['初一 of a leap month', local(2025, 7, 25), '闰六月'],
    ['the last day of a 29-day month', local(2025, 1, 28), '廿九'],
    ['春节 2026', local(2026, 2, 17), '正月'],
  ])('%s', (_case, date, label) => {
    expect(lunarDayLabel(date)).toBe(label);
  });

  it('agrees with lunar-javascript on every day of 1800 to 2200, leap months included; nothing outside', () => {
    let wrong = 0;
    for (let d = local(1800, 1, 25); d.getFullYear() <= 2200; d.setDate(d.getDate() + 1)) {
      const lunar = Solar.fromYmd(d.getFullYear(), d.getMonth() + 1, d.getDate()).getLunar();
      const expected = lunar.getDay() === 1 ? `${lunar.getMonthInChinese()}月` : lunar.getDayInChinese();
      if (lunarDayLabel(d) !== expected && wrong++ < 5) expect(`${format(d, 'yyyy-MM-dd')} ${lunarDayLabel(d)}`).toBe(`${format(d, 'yyyy-MM-dd')} ${expected}`);
    }
    expect(wrong).toBe(0);
    expect(lunarDayLabel(local(1700, 1, 1))).toBe('');
    expect(lunarDayLabel(local(2300, 1, 1))).toBe('');
  }, 60_000);
});

describe('computeCalendar', () => {
  const daily = { freq: 'daily', interval: 1 };

  it('a daily task shows on every displayed day from its own date on, the last included, less skipped days', () => {
    const t = makeTask({ id: 'd', title: '晨跑', startDate: iso(2025, 3, 10, 7), dueDate: iso(2025, 3, 10, 7, 30), recurrenceRule: daily });
    const skipped = new Map([['d', new Set(['2025-03-12'])]]);
    const { days, byDay } = computeCalendar([t], 'month', local(2025, 3, 5), filters, skipped);
    const shown = days.filter((_, i) => byDay[i].length > 0).map(key);
    expect(shown[0]).toBe('2025-03-10');
    expect(shown[shown.length - 1]).toBe('2025-04-06');
    expect(shown).not.toContain('2025-03-12');
    expect(shown).toHaveLength(28 - 1);
  });

  it('a daily task started long ago still shows on the displayed days', () => {
    const t = makeTask({ id: 'old', dueDate: iso(2023, 1, 1, 8), recurrenceRule: daily });
    const { byDay } = computeCalendar([t], 'week', local(2025, 3, 5), filters, noMarks);
    expect(byDay.map((d) => d.length)).toEqual([1, 1, 1, 1, 1, 1, 1]);
  });

  it('filters by search and importance, not by list', () => {
    const a = makeTask({ title: 'Lab report', dueDate: iso(2025, 3, 5, 9), importance: 'high', listId: 'L1' });
    const b = makeTask({ title: '其他', dueDate: iso(2025, 3, 5, 9), importance: 'high', tags: ['ABC'] });
    const c = makeTask({ title: 'lab', dueDate: iso(2025, 3, 5, 9), importance: 'low' });
    const { byDay } = computeCalendar([a, b, c], 'day', local(2025, 3, 5), { searchQuery: 'Ab ', priorityFilter: 'high' }, noMarks);
    expect(byDay[0]).toEqual([a, b]);
  });

  it('the page\'s month is computed once for the same tasks, days, filters and skipped days, and again when one changes', () => {
    const tasks = [makeTask({ id: 'd', dueDate: iso(2025, 3, 3, 7), recurrenceRule: daily }), makeTask({ dueDate: iso(2025, 3, 6, 9) })];
    const skipped = new Map([['d', new Set(['2025-03-12'])]]);
    const first = calendarData(tasks, 'month', local(2025, 3, 5, 10), filters, skipped);
    expect(calendarData(tasks, 'month', local(2025, 3, 20, 18), filters, skipped)).toBe(first);
    // The same skipped days read again by another screen.
    expect(calendarData(tasks, 'month', local(2025, 3, 5), filters, new Map([['d', new Set(['2025-03-12'])]]))).toBe(first);
    type Args = Parameters<typeof calendarData>;
    const cases: [string, Args][] = [
      ['tasks', [[...tasks], 'month', local(2025, 3, 5), filters, skipped]],
      ['month', [tasks, 'month', local(2025, 4, 5), filters, skipped]],
      ['view', [tasks, 'week', local(2025, 3, 5), filters, skipped]],
      ['search', [tasks, 'month', local(2025, 3, 5), { searchQuery: '晨', priorityFilter: null }, skipped]],
      ['importance', [tasks, 'month', local(2025, 3, 5), { searchQuery: '', priorityFilter: 'high' }, skipped]],
      ['skipped days', [tasks, 'month', local(2025, 3, 5), filters, new Map()]],
      ['another skipped day', [tasks, 'month', local(2025, 3, 5), filters, new Map([['d', new Set(['2025-03-13'])]])]],
    ];
    for (const [what, args] of cases) {
      const base = calendarData(tasks, 'month', local(2025, 3, 5), filters, skipped);
      expect(calendarData(tasks, 'month', local(2025, 3, 31, 23), filters, skipped), what).toBe(base);
      const other = calendarData(...args);
      expect(other, what).not.toBe(base);
      expect(other.byDay, what).toEqual(computeCalendar(...args).byDay);
    }
  });
});
