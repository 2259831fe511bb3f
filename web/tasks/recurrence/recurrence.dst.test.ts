// Local-calendar rules across a daylight-saving change (Europe/Berlin:
// clocks go forward on 2025-03-30 and back on 2025-10-26).
import { afterAll, describe, expect, it } from 'vitest';
import { expandRecurrence, nextOccurrenceDate, prevOccurrenceDate } from './recurrence';
import { assignColumns, computeMove, getOverdueDays, toDate } from '../buckets/buckets';
import { makeTask } from '../testing/makeTask';

// Set before the tables below build their dates.
const savedTz = process.env.TZ;
process.env.TZ = 'Europe/Berlin';
afterAll(() => {
  process.env.TZ = savedTz;
});

const local = (y: number, mo: number, d: number, h = 0, mi = 0) => new Date(y, mo - 1, d, h, mi);
const wall = (d: Date | null) => (d ? `${d.getMonth() + 1}-${d.getDate()} ${d.getHours()}:${String(d.getMinutes()).padStart(2, '0')}` : null);

describe('recurrence across daylight-saving changes', () => {
  it('runs in a zone with daylight saving', () => {
    expect(local(2025, 3, 29).getTimezoneOffset()).not.toBe(local(2025, 3, 31).getTimezoneOffset());
  });

  it.each([
    ['daily into summer time', { freq: 'daily' }, local(2025, 3, 29, 9), '3-30 9:00', '3-28 9:00'],
    ['daily out of summer time', { freq: 'daily' }, local(2025, 10, 26, 9), '10-27 9:00', '10-25 9:00'],
    ['weekly across the change', { freq: 'weekly' }, local(2025, 3, 27, 18), '4-3 18:00', '3-20 18:00'],
    ['weekly on weekdays across the change', { freq: 'weekly', byweekday: [0] }, local(2025, 3, 29, 7, 30), '3-31 7:30', '3-24 7:30'],
    ['monthly across the change', { freq: 'monthly' }, local(2025, 3, 15, 9), '4-15 9:00', '2-15 9:00'],
  ])('%s keeps the wall-clock time', (_n, rule, date, next, prev) => {
    expect(wall(nextOccurrenceDate(date, rule))).toBe(next);
    expect(wall(prevOccurrenceDate(date, rule))).toBe(prev);
  });

  it('a daily expansion over the change keeps 09:00 to 10:00', () => {
    const task = makeTask({ id: 'd', startDate: local(2025, 3, 28, 9).toISOString(), dueDate: local(2025, 3, 28, 10).toISOString(), recurrenceRule: { freq: 'daily', interval: 1 } });
    const list = expandRecurrence(task, local(2025, 3, 28), local(2025, 4, 2));
    expect(list.map((t) => `${wall(new Date(t.startDate!))}-${wall(new Date(t.dueDate!))}`)).toEqual([
      '3-28 9:00-3-28 10:00',
      '3-29 9:00-3-29 10:00',
      '3-30 9:00-3-30 10:00',
      '3-31 9:00-3-31 10:00',
      '4-1 9:00-4-1 10:00',
    ]);
  });

  it('the jump over past occurrences lands on the same wall-clock time and number', () => {
    const task = makeTask({ id: 'd', dueDate: local(2024, 11, 1, 9).toISOString(), recurrenceRule: { freq: 'daily', interval: 1 } });
    const bound = local(2025, 4, 1);
    const fast = expandRecurrence(task, bound, local(2025, 4, 3), { skipBefore: bound });
    const full = expandRecurrence(task, bound, local(2025, 4, 3)).filter((t) => t === task || new Date(t.dueDate!) >= bound);
    expect(fast.map((t) => t.id)).toEqual(full.map((t) => t.id));
    expect(fast.map((t) => wall(new Date(t.dueDate!)))).toEqual(['11-1 9:00', '4-1 9:00', '4-2 9:00']);
  });
});

describe('a daily 02:30 task, whatever day the range starts', () => {
  // 02:30 does not exist on 2025-03-30 (it is 03:30 that day) and exists twice on 2025-10-26.
  const anchor = local(2025, 3, 1, 2, 30);
  const task = makeTask({ id: 'd', dueDate: anchor.toISOString(), recurrenceRule: { freq: 'daily', interval: 1 } });
  /** The k-th occurrence stepped day by day from the start: the task's own time on that day. */
  const reference = (k: number) => local(2025, 3, 1 + k, 2, 30).toISOString();

  it.each([
    ['before both changes', local(2025, 3, 10)],
    ['the day before spring forward', local(2025, 3, 29)],
    ['the day of spring forward', local(2025, 3, 30)],
    ['the day after spring forward', local(2025, 3, 31)],
    ['in summer time', local(2025, 7, 14)],
    ['the day before fall back', local(2025, 10, 25)],
    ['the day of fall back', local(2025, 10, 26)],
    ['the day after fall back', local(2025, 10, 27)],
  ])('a range starting %s', (_n, start) => {
    const end = local(start.getFullYear(), start.getMonth() + 1, start.getDate() + 30);
    for (const options of [{}, { skipBefore: start }]) {
      const list = expandRecurrence(task, start, end, options).filter((t) => t !== task);
      expect(list.length).toBeGreaterThan(0);
      for (const occurrence of list) {
        const k = Number(occurrence.id.split('#')[1]);
        expect(occurrence.dueDate).toBe(reference(k));
      }
    }
  });

  it('shows 02:30 on every day but the one that lacks it', () => {
    const list = expandRecurrence(task, local(2025, 3, 1), local(2025, 11, 30), { skipBefore: local(2025, 3, 1) });
    const times = new Set(list.map((t) => wall(new Date(t.dueDate!))!.split(' ')[1]));
    expect(times).toEqual(new Set(['2:30', '3:30']));
    expect(list.filter((t) => new Date(t.dueDate!).getHours() === 3).map((t) => wall(new Date(t.dueDate!)))).toEqual(['3-30 3:30']);
  });
});

describe('buckets across daylight-saving changes', () => {
  it.each([
    ['day after the change', local(2025, 3, 31, 8), local(2025, 3, 30, 23), 1],
    ['two days over the change', local(2025, 3, 31, 8), local(2025, 3, 29, 0, 30), 2],
    ['autumn change', local(2025, 10, 27, 0, 10), local(2025, 10, 25, 23, 50), 2],
  ])('overdue days count calendar days: %s', (_n, now, due, days) => {
    const task = makeTask({ dueDate: due.toISOString() });
    expect(getOverdueDays(task, toDate(now))).toBe(days);
  });

  it('the day marks are local midnights', () => {
    const now = local(2025, 3, 29, 12);
    const task = makeTask({ dueDate: local(2025, 3, 31, 0, 30).toISOString() });
    expect(assignColumns(task, now)).toEqual(['week']);
    expect(toDate(local(2025, 3, 30, 15)).getHours()).toBe(0);
  });

  it('moving to a column keeps the old time of day', () => {
    const task = makeTask({ dueDate: local(2025, 3, 20, 14, 45).toISOString() });
    const moved = computeMove(task, 'week', local(2025, 3, 28, 10));
    expect(wall(new Date(moved.dueDate!))).toBe('3-30 14:45');
  });
});
