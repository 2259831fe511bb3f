import { describe, expect, it } from 'vitest';
import { addMinutes, calendarDayDiff, formatDuration, toIsoString, toLocalInputValue } from './time';
import { getOverdueDays, toDate } from '../buckets/buckets';
import { jumpBefore } from '../recurrence/recurrence';
import { makeTask } from '../testing/makeTask';

// A local date of any year (the Date constructor reads 0 to 99 as 1900 to 1999).
function day(year: number, month: number, date: number, hours = 0): Date {
  const d = new Date(2000, 0, 1, hours);
  d.setFullYear(year, month - 1, date);
  return d;
}

describe('dates in the years 1 to 99', () => {
  it.each([
    ['0001-01-01 to 0001-01-02', day(1, 1, 1), day(1, 1, 2), 1],
    ['0099-12-31 to 0100-01-01', day(99, 12, 31), day(100, 1, 1), 1],
    ['0004-02-28 to 0004-03-01 (a leap year)', day(4, 2, 28), day(4, 3, 1), 2],
    ['0001-01-01 to 1970-01-01', day(1, 1, 1), day(1970, 1, 1), 719162],
    ['0001-01-01 to 2025-03-05', day(1, 1, 1), day(2025, 3, 5, 10), 739314],
  ])('%s is %i days', (_n, a, b, days) => {
    expect(calendarDayDiff(a, b)).toBe(days);
    expect(calendarDayDiff(b, a)).toBe(-days);
  });

  it('a task due 0001-01-01 is overdue by the true number of days', () => {
    const task = makeTask({ dueDate: day(1, 1, 1, 9).toISOString() });
    expect(getOverdueDays(task, toDate(day(2025, 3, 5, 10)))).toBe(739314);
  });

  it.each([
    ['0001-01-01', day(1, 1, 1, 9), 739313],
    ['last year', day(2024, 3, 5, 9), 364],
  ])('a daily task dated %s jumps straight to the day before now', (_n, anchor, k) => {
    const bound = day(2025, 3, 5, 8);
    const jump = jumpBefore(anchor, { freq: 'daily', interval: 1 }, bound);
    expect(jump?.k).toBe(k);
    expect(calendarDayDiff(jump!.date, bound)).toBe(1);
  });
});
import { getBaseId, isOccurrenceId, scheduledDateOf } from './occurrence';

describe('formatDuration', () => {
  it.each([
    [0, '0分钟'],
    [-5, '0分钟'],
    [45, '45分钟'],
    [60, '1小时'],
    [120, '2小时'],
    [135, '2小时15分钟'],
    [61, '1小时1分钟'],
  ])('%i -> %s', (minutes, text) => {
    expect(formatDuration(minutes)).toBe(text);
  });
});

describe('toLocalInputValue (Asia/Shanghai)', () => {
  it.each([
    ['', ''],
    ['not a date', ''],
    ['2025-03-05T01:30:00.000Z', '2025-03-05T09:30'],
    ['2025-12-31T16:05:59.999Z', '2026-01-01T00:05'],
    ['2025-03-05T09:30:00+08:00', '2025-03-05T09:30'],
  ])('%j -> %j', (input, expected) => {
    expect(toLocalInputValue(input)).toBe(expected);
  });
});

describe('toIsoString', () => {
  it.each([
    ['', undefined],
    ['garbage', undefined],
    ['2025-02-30T10:00', undefined],
    ['2025-13-01T10:00', undefined],
    ['2025-03-05T09:30', '2025-03-05T01:30:00.000Z'],
    ['2025-03-05T00:00', '2025-03-04T16:00:00.000Z'],
  ])('%j -> %j', (input, expected) => {
    expect(toIsoString(input)).toBe(expected);
  });

  it.each(['2025-03-05T01:30:45.123Z', '2024-02-29T15:59:00.000Z', '2025-12-31T23:59:59.999Z'])(
    'round trip of %s drops seconds and milliseconds',
    (t) => {
      const expected = new Date(t);
      expected.setSeconds(0, 0);
      expect(toIsoString(toLocalInputValue(t))).toBe(expected.toISOString());
    },
  );
});

describe('addMinutes', () => {
  it.each([
    ['2025-03-05T01:30:00.000Z', 90, '2025-03-05T03:00:00.000Z'],
    ['2025-03-05T01:30:00.000Z', -45, '2025-03-05T00:45:00.000Z'],
  ])('%s + %i', (start, n, expected) => {
    expect(addMinutes(start, n).toISOString()).toBe(expected);
    expect(addMinutes(new Date(start), n).toISOString()).toBe(expected);
  });
});

describe('occurrence ids', () => {
  it.each([
    ['abc', false, 'abc'],
    ['abc#3', true, 'abc'],
    ['abc#P2', true, 'abc'],
    ['a-b_c#12#x', true, 'a-b_c'],
  ])('%s', (id, occurrence, base) => {
    expect(isOccurrenceId(id)).toBe(occurrence);
    expect(getBaseId(id)).toBe(base);
  });

  it('names an occurrence by its due date, else its start', () => {
    expect(scheduledDateOf({ dueDate: 'D', startDate: 'S' })).toBe('D');
    expect(scheduledDateOf({ dueDate: null, startDate: 'S' })).toBe('S');
    expect(scheduledDateOf({ dueDate: null, startDate: null })).toBeNull();
  });
});
