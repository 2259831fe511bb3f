import { describe, expect, it } from 'vitest';
import { addMinutes, formatDuration, toIsoString, toLocalInputValue } from './time';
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
