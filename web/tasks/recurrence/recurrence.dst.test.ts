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
