import { describe, expect, it } from 'vitest';
import { countdownText, formatDueLabel, formatTimeRange } from './format';
import { iso, local } from '../testing/makeTask';

const NOW = local(2025, 3, 5, 10, 0);
const MIN = 60_000;
const HOUR = 60 * MIN;

describe('countdownText', () => {
  it.each([
    [90 * MIN, '还剩1小时'],
    [59 * MIN + 59_000, '还剩59分钟'],
    [30_000, '还剩0分钟'],
    [23 * HOUR + 59 * MIN, '还剩23小时'],
    [24 * HOUR, '还剩1天0小时'],
    [50 * HOUR + 30 * MIN, '还剩2天2小时'],
    [0, '超期0小时'],
    [-30 * MIN, '超期1小时'],
    [-23 * HOUR, '超期23小时'],
    [-24 * HOUR, '超期1天'],
    [-26 * HOUR, '超期2天'],
    [-49 * HOUR, '超期3天'],
  ])('%i ms ahead -> %s', (ms, text) => {
    expect(countdownText(new Date(NOW.getTime() + ms), NOW)).toBe(text);
  });
});

describe('formatTimeRange', () => {
  it.each<[string | null, string | null, string]>([
    [null, null, ''],
    [iso(2025, 3, 5, 9, 5), null, '09:05 开始'],
    [iso(2025, 3, 6, 14, 0), null, '14:00 开始'],
    [iso(2025, 3, 7, 14, 0), null, '3月7日 开始'],
    [iso(2025, 3, 1, 14, 0), null, '3月1日 开始'],
    [null, iso(2025, 3, 5, 18, 30), '18:30'],
    [iso(2025, 3, 5, 15, 0), iso(2025, 3, 5, 15, 0), '15:00'],
    [iso(2025, 3, 12, 15, 0), iso(2025, 3, 12, 15, 0), '3月12日'],
    [null, iso(2025, 3, 6, 8, 0), '08:00'],
    [null, iso(2025, 3, 7, 8, 0), '后天'],
    [null, iso(2025, 3, 12, 8, 0), '3月12日'],
    [iso(2025, 3, 5, 9, 0), iso(2025, 3, 5, 10, 0), '09:00 ~ 10:00'],
    [iso(2025, 3, 6, 9, 0), iso(2025, 3, 6, 10, 0), '09:00 ~ 10:00'],
    [iso(2025, 3, 9, 9, 0), iso(2025, 3, 9, 10, 0), '3月9日'],
    [iso(2025, 3, 5, 9, 0), iso(2025, 3, 7, 10, 0), '3月5日 - 3月7日'],
    [iso(2025, 12, 31, 9, 0), iso(2026, 1, 2, 10, 0), '12月31日 - 1月2日'],
  ])('start %s, due %s -> %j', (start, due, text) => {
    expect(formatTimeRange(start, due, NOW)).toBe(text);
  });

  it('formatDueLabel of an unreadable date is empty', () => {
    expect(formatDueLabel('nope', NOW)).toBe('');
  });
});
