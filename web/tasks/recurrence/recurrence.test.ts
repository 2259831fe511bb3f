import { describe, expect, it } from 'vitest';
import type { RecurrenceRule, Task } from '../model/types';
import { expandRecurrence, expandRecurringTasks, nextOccurrenceDate, prevOccurrenceDate, validateRecurrence } from './recurrence';
import { iso, local, makeTask } from '../testing/makeTask';

const rule = (r: Partial<RecurrenceRule> & { freq: string }): RecurrenceRule => ({ interval: 1, ...r });
const fmt = (d: Date | null) =>
  d
    ? `${d.getFullYear()}-${d.getMonth() + 1}-${d.getDate()} ${String(d.getHours()).padStart(2, '0')}:${String(d.getMinutes()).padStart(2, '0')}`
    : null;
const brief = (list: Task[]) => list.map((t) => `${t.id}@${fmt(new Date(t.dueDate!))}`);

describe('nextOccurrenceDate / prevOccurrenceDate', () => {
  // 2025-03-05 is a Wednesday.
  it.each([
    ['daily', rule({ freq: 'daily' }), local(2025, 3, 5, 9), '2025-3-6 09:00', '2025-3-4 09:00'],
    ['daily, interval 0 counts as 1', rule({ freq: 'daily', interval: 0 }), local(2025, 3, 5, 9), '2025-3-6 09:00', '2025-3-4 09:00'],
    ['daily every 3', rule({ freq: 'daily', interval: 3 }), local(2025, 2, 27, 9), '2025-3-2 09:00', '2025-2-24 09:00'],
    ['weekly', rule({ freq: 'weekly', interval: 2 }), local(2025, 3, 5, 9), '2025-3-19 09:00', '2025-2-19 09:00'],
    ['weekly Mon/Fri', rule({ freq: 'weekly', byweekday: [0, 4] }), local(2025, 3, 5, 9), '2025-3-7 09:00', '2025-3-3 09:00'],
    ['weekly Thu, interval ignored', rule({ freq: 'weekly', byweekday: [3], interval: 2 }), local(2025, 3, 6, 9), '2025-3-13 09:00', '2025-2-27 09:00'],
    ['weekly Sunday (6)', rule({ freq: 'weekly', byweekday: [6] }), local(2025, 3, 5, 9), '2025-3-9 09:00', '2025-3-2 09:00'],
    ['weekly, no valid weekday', rule({ freq: 'weekly', byweekday: [7, -1] }), local(2025, 3, 5, 9), null, null],
    ['monthly run-on', rule({ freq: 'monthly' }), local(2025, 1, 31, 9), '2025-3-3 09:00', '2024-12-31 09:00'],
    ['monthly run-on, leap year', rule({ freq: 'monthly' }), local(2024, 1, 31, 9), '2024-3-2 09:00', '2023-12-31 09:00'],
    ['yearly from 29 February', rule({ freq: 'yearly' }), local(2024, 2, 29, 9), '2025-3-1 09:00', '2023-3-1 09:00'],
    ['unknown freq', rule({ freq: 'hourly' }), local(2025, 3, 5, 9), null, null],
  ])('%s', (_name, r, date, next, prev) => {
    expect(fmt(nextOccurrenceDate(date, r))).toBe(next);
    expect(fmt(prevOccurrenceDate(date, r))).toBe(prev);
  });
});

describe('expandRecurrence', () => {
  const today = local(2025, 3, 5);
  const in30 = local(2025, 4, 4);

  it('returns a task without a rule, or without dates, as it is', () => {
    const plain = makeTask({ dueDate: iso(2025, 3, 5, 10) });
    const undated = makeTask({ recurrenceRule: rule({ freq: 'daily' }) });
    expect(expandRecurrence(plain, today, in30)).toEqual([plain]);
    expect(expandRecurrence(undated, today, in30)).toEqual([undated]);
  });

  it('daily task due today: the task itself, then #1 to #29, keeping start and due times', () => {
    const task = makeTask({ id: 'd', startDate: iso(2025, 3, 5, 9), dueDate: iso(2025, 3, 5, 10), recurrenceRule: rule({ freq: 'daily' }), taskState: 'in_progress', isPinned: true });
    const list = expandRecurrence(task, today, in30);
    expect(list).toHaveLength(30);
    expect(list[0]).toBe(task);
    list.slice(1).forEach((occ, i) => {
      expect(occ.id).toBe(`d#${i + 1}`);
      expect(fmt(new Date(occ.startDate!))).toBe(fmt(local(2025, 3, 6 + i, 9)));
      expect(fmt(new Date(occ.dueDate!))).toBe(fmt(local(2025, 3, 6 + i, 10)));
      expect(occ.taskState).toBe('todo');
      expect(occ.isPinned).toBe(false);
      expect(occ.title).toBe(task.title);
    });
  });

  it('daily task dated 10 days ago: forward part starts at its own date', () => {
    const task = makeTask({ id: 'd', startDate: iso(2025, 2, 23, 9), dueDate: iso(2025, 2, 23, 10), recurrenceRule: rule({ freq: 'daily' }) });
    const list = expandRecurrence(task, today, in30);
    expect(list[0]).toBe(task);
    expect(brief(list.slice(1, 10))).toEqual(Array.from({ length: 9 }, (_, i) => `d#${i + 1}@${fmt(local(2025, 2, 24 + i, 10))}`));
    expect(list[10].id).toBe('d#10');
    expect(fmt(new Date(list[10].dueDate!))).toBe('2025-3-5 10:00');
    expect(list.at(-1)!.id).toBe('d#39');
  });

  it.each([
    ['count 3 stops at #2 wherever the range ends', rule({ freq: 'daily', count: 3 }), ['d', 'd#1', 'd#2']],
    ['count 0 means no limit', rule({ freq: 'daily', count: 0 }), ['d', 'd#1', 'd#2', 'd#3', 'd#4', 'd#5']],
    ['until stops after its moment', rule({ freq: 'daily', until: iso(2025, 3, 7, 12) }), ['d', 'd#1', 'd#2']],
    ['until before the anchor: empty', rule({ freq: 'daily', until: iso(2025, 3, 4) }), []],
    ['unknown freq: only the task itself', rule({ freq: 'fortnightly' }), ['d']],
  ])('%s', (_name, r, ids) => {
    const task = makeTask({ id: 'd', startDate: iso(2025, 3, 5, 9), dueDate: iso(2025, 3, 5, 10), recurrenceRule: r });
    expect(expandRecurrence(task, today, local(2025, 3, 10, 12)).map((t) => t.id)).toEqual(ids);
  });

  it('unknown freq with the anchor after the range end gives nothing', () => {
    const task = makeTask({ dueDate: iso(2025, 6, 1), recurrenceRule: rule({ freq: 'x' }) });
    expect(expandRecurrence(task, today, in30)).toEqual([]);
  });

  it('weekly on Mon/Wed/Fri from Monday 09:00 to Friday 17:00 fills the stretch backwards', () => {
    // 2025-03-03 is a Monday.
    const task = makeTask({ id: 'w', startDate: iso(2025, 3, 3, 9), dueDate: iso(2025, 3, 7, 17), recurrenceRule: rule({ freq: 'weekly', byweekday: [0, 2, 4] }) });
    const list = expandRecurrence(task, local(2025, 3, 1), local(2025, 3, 15));
    expect(brief(list)).toEqual([
      'w#P2@2025-3-3 17:00',
      'w#P1@2025-3-5 17:00',
      `${task.id}@2025-3-7 17:00`,
      'w#1@2025-3-10 17:00',
      'w#2@2025-3-12 17:00',
      'w#3@2025-3-14 17:00',
    ]);
    expect(fmt(new Date(list[0].startDate!))).toBe('2025-2-27 09:00');
    expect(fmt(new Date(list[1].startDate!))).toBe('2025-3-1 09:00');
  });

  it('backward part stops at the range start', () => {
    const task = makeTask({ id: 'w', startDate: iso(2025, 3, 3, 9), dueDate: iso(2025, 3, 7, 17), recurrenceRule: rule({ freq: 'weekly', byweekday: [0, 2, 4] }) });
    expect(expandRecurrence(task, local(2025, 3, 4), local(2025, 3, 8)).map((t) => t.id)).toEqual(['w#P1', 'w']);
  });

  it('weekly on Thursday with interval 2 recurs every Thursday', () => {
    const task = makeTask({ id: 'th', dueDate: iso(2025, 3, 6, 9), recurrenceRule: rule({ freq: 'weekly', byweekday: [3], interval: 2 }) });
    expect(brief(expandRecurrence(task, today, local(2025, 3, 28)))).toEqual([
      'th@2025-3-6 09:00',
      'th#1@2025-3-13 09:00',
      'th#2@2025-3-20 09:00',
      'th#3@2025-3-27 09:00',
    ]);
  });

  it.each([
    [2025, ['2025-1-31 09:00', '2025-3-3 09:00', '2025-4-3 09:00', '2025-5-3 09:00']],
    [2024, ['2024-1-31 09:00', '2024-3-2 09:00', '2024-4-2 09:00', '2024-5-2 09:00']],
  ])('monthly from 31 January %i runs on past February', (year, dates) => {
    const task = makeTask({ id: 'm', dueDate: iso(year, 1, 31, 9), recurrenceRule: rule({ freq: 'monthly' }) });
    const list = expandRecurrence(task, local(year, 1, 1), local(year, 5, 31));
    expect(list.map((t) => fmt(new Date(t.dueDate!)))).toEqual(dates);
  });

  it('an occurrence of a task with one date gets it as start and due', () => {
    const task = makeTask({ id: 's', startDate: iso(2025, 3, 5, 9), recurrenceRule: rule({ freq: 'daily' }) });
    const [, first] = expandRecurrence(task, today, local(2025, 3, 7));
    expect(first.startDate).toBe(first.dueDate);
    expect(first.dueDate).toBe(iso(2025, 3, 6, 9));
  });

  it('expandRecurringTasks joins the lists in input order', () => {
    const a = makeTask({ id: 'a', dueDate: iso(2025, 3, 6, 9), recurrenceRule: rule({ freq: 'daily', count: 2 }) });
    const b = makeTask({ id: 'b', dueDate: iso(2025, 3, 5, 9) });
    expect(expandRecurringTasks([a, b], today, in30).map((t) => t.id)).toEqual(['a', 'a#1', 'b']);
  });
});

describe('expandRecurrence with skipBefore', () => {
  const bound = local(2025, 3, 5);
  const end = local(2025, 4, 4);
  const cases: [string, Partial<Task>, RecurrenceRule][] = [
    ['daily from years back', { startDate: iso(2022, 1, 1, 9), dueDate: iso(2022, 1, 1, 10) }, rule({ freq: 'daily' })],
    ['daily every 3, late in the day', { dueDate: iso(2023, 7, 9, 23, 30) }, rule({ freq: 'daily', interval: 3 })],
    ['weekly every 2', { dueDate: iso(2024, 2, 29, 8) }, rule({ freq: 'weekly', interval: 2 })],
    ['weekly on Mon/Sun', { dueDate: iso(2023, 1, 4, 8) }, rule({ freq: 'weekly', byweekday: [0, 6] })],
    ['weekly, anchor weekday not listed', { dueDate: iso(2024, 5, 8, 18) }, rule({ freq: 'weekly', byweekday: [1, 3, 5] })],
    ['monthly on the 15th', { dueDate: iso(2020, 6, 15, 9) }, rule({ freq: 'monthly' })],
    ['monthly from the 31st', { dueDate: iso(2021, 1, 31, 9) }, rule({ freq: 'monthly' })],
    ['monthly every 12 from 31 January', { dueDate: iso(2019, 1, 31, 9) }, rule({ freq: 'monthly', interval: 12 })],
    ['yearly from 29 February', { dueDate: iso(2016, 2, 29, 9) }, rule({ freq: 'yearly' })],
    ['daily with count', { dueDate: iso(2025, 1, 1, 9) }, rule({ freq: 'daily', count: 70 })],
    ['daily with count used up', { dueDate: iso(2025, 1, 1, 9) }, rule({ freq: 'daily', count: 20 })],
    ['daily with until', { dueDate: iso(2024, 1, 1, 9) }, rule({ freq: 'daily', until: iso(2025, 3, 20) })],
    ['daily with until in the past', { dueDate: iso(2024, 1, 1, 9) }, rule({ freq: 'daily', until: iso(2024, 6, 1) })],
    ['anchor after the bound', { dueDate: iso(2025, 3, 9, 9) }, rule({ freq: 'daily' })],
    ['unknown freq', { dueDate: iso(2020, 3, 9, 9) }, rule({ freq: 'x' })],
  ];

  it.each(cases)('%s: same occurrences and ids as the full expansion from the bound on', (_name, dates, r) => {
    const task = makeTask({ id: 'r', ...dates, recurrenceRule: r });
    const full = expandRecurrence(task, bound, end).filter((t) => t === task || new Date(t.dueDate!).getTime() >= bound.getTime());
    const fast = expandRecurrence(task, bound, end, { skipBefore: bound });
    expect(brief(fast)).toEqual(brief(full));
  });

  it('numbers a daily task anchored three years back by its distance in days', () => {
    const task = makeTask({ id: 'r', dueDate: iso(2022, 3, 5, 10), recurrenceRule: rule({ freq: 'daily' }) });
    const list = expandRecurrence(task, bound, end, { skipBefore: bound });
    expect(list[0]).toBe(task);
    expect(list[1].id).toBe('r#1096');
    expect(list[1].dueDate).toBe(iso(2025, 3, 5, 10));
    expect(list).toHaveLength(1 + 30);
  });

  it('handles a far-past anchor', () => {
    const task = makeTask({ id: 'r', dueDate: new Date(1, 0, 1, 10).toISOString(), recurrenceRule: rule({ freq: 'daily' }) });
    const list = expandRecurrence(task, bound, end, { skipBefore: bound });
    expect(list).toHaveLength(31);
    expect(fmt(new Date(list[1].dueDate!))).toBe('2025-3-5 10:00');
  });
});

describe('validateRecurrence', () => {
  const v = (freq: string | null, start: string | null, due: string | null) =>
    validateRecurrence({ recurrenceRule: freq ? { freq } : null, startDate: start, dueDate: due });

  it.each([
    ['no rule', null, null, null, undefined],
    ['missing start', 'daily', null, iso(2025, 3, 5, 10), '重复任务必须同时设置开始时间和截止时间'],
    ['missing due', 'weekly', iso(2025, 3, 5, 10), null, '重复任务必须同时设置开始时间和截止时间'],
    ['daily within a day', 'daily', iso(2025, 3, 5, 0), iso(2025, 3, 5, 23, 59), undefined],
    ['daily 23:00 to 01:00', 'daily', iso(2025, 3, 5, 23), iso(2025, 3, 6, 1), '跨天任务不能按天重复'],
    ['weekly just under 7 days', 'weekly', iso(2025, 3, 5, 9), iso(2025, 3, 12, 8, 59), undefined],
    ['weekly exactly 7 days', 'weekly', iso(2025, 3, 5, 9), iso(2025, 3, 12, 9), '跨周任务不能按周重复'],
    ['monthly 30 Jan to 2 Feb', 'monthly', iso(2025, 1, 30), iso(2025, 2, 2), '跨月任务不能按月重复'],
    ['monthly within a month', 'monthly', iso(2025, 1, 1), iso(2025, 1, 31, 23), undefined],
    ['yearly 31 Dec to 1 Jan', 'yearly', iso(2024, 12, 31, 9), iso(2025, 1, 1, 9), '跨年任务不能按年重复'],
    ['unknown freq', 'hourly', iso(2024, 12, 31), iso(2025, 6, 1), undefined],
  ])('%s', (_name, freq, start, due, error) => {
    const r = v(freq, start, due);
    expect(r.valid).toBe(error === undefined);
    expect('error' in r ? r.error : undefined).toBe(error);
  });
});
