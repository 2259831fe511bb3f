import { describe, expect, it } from 'vitest';
import { parseChineseNumber, parseNaturalDate, parseQuickInput } from './parser';
import { local } from '../testing/makeTask';
import phrases from '../../../tests/shared/date_phrases.json';

// Wednesday 2025-03-05, 10:20:35.
const NOW = local(2025, 3, 5, 10, 20, 35);
const fmt = (d: Date) =>
  `${d.getFullYear()}-${d.getMonth() + 1}-${d.getDate()} ${String(d.getHours()).padStart(2, '0')}:${String(d.getMinutes()).padStart(2, '0')}:${String(d.getSeconds()).padStart(2, '0')}`;

describe('parseChineseNumber', () => {
  it.each([
    ['十', 10],
    ['十五', 15],
    ['二十', 20],
    ['二十三', 23],
    ['三', 3],
    ['一二', 12],
    ['两', 2],
    ['零', 0],
    ['07', 7],
    ['15', 15],
  ])('%s -> %i', (text, n) => {
    expect(parseChineseNumber(text)).toBe(n);
  });
});

interface PhraseCase {
  line: string;
  now?: string;
  base?: string;
  at: string | null;
  title?: string;
  deadline?: boolean;
  recurrence?: string;
}

/** "2025-03-05 08:30[:15]" as a local moment. */
function wallClock(text: string): Date {
  const [y, mo, d, h, mi, sec = '0'] = text.split(/[- :]/);
  return local(Number(y), Number(mo), Number(d), Number(h), Number(mi), Number(sec));
}

describe('parseNaturalDate on the shared table of phrases', () => {
  const table = phrases as { now: string; cases: PhraseCase[] };
  it.each(table.cases.map((c) => [c.line + (c.base ? ' (with a base date)' : ''), c] as const))('%s', (_name, c) => {
    const options = { now: wallClock(c.now ?? table.now), ...(c.base ? { baseDate: wallClock(c.base) } : {}) };
    const r = parseNaturalDate(c.line, options);
    if (c.at === null) {
      expect(r).toBeUndefined();
      return;
    }
    expect(r).toBeDefined();
    const at = wallClock(c.at);
    expect(fmt(r!.date)).toBe(fmt(at));
    expect(r!.text).toBe(c.title);
    expect(r!.isDeadline ?? false).toBe(c.deadline ?? false);
    expect(r!.isRecurring).toBe(c.recurrence !== undefined);
    expect(r!.recurrencePattern).toBe(c.recurrence);
  });

  it('finds nothing in an empty line or a value that is not a text', () => {
    expect(parseNaturalDate('', { now: NOW })).toBeUndefined();
    expect(parseNaturalDate(42 as unknown as string)).toBeUndefined();
    expect(parseNaturalDate(null)).toBeUndefined();
  });

  it('reads a long run of numerals and a long line without trouble', () => {
    const line = '一'.repeat(5000) + '点' + '明天开会'.repeat(500);
    expect(fmt(parseNaturalDate(line, { now: NOW })!.date)).toBe('2025-3-6 09:00:00');
  });
});

describe('parseQuickInput', () => {
  it('gives the title and the ISO start of a phrase', () => {
    expect(parseQuickInput('明天下午3点开会', undefined, NOW)).toEqual({
      title: '开会',
      startDate: local(2025, 3, 6, 15).toISOString(),
      dueDate: null,
      isRecurring: false,
    });
    expect(parseQuickInput('每天跑步', undefined, NOW)).toEqual({
      title: '跑步',
      startDate: local(2025, 3, 6, 9).toISOString(),
      dueDate: null,
      isRecurring: true,
      recurrencePattern: 'daily',
    });
  });

  it('gives a deadline as the due date and no start', () => {
    expect(parseQuickInput('周五前提交周报', undefined, NOW)).toEqual({
      title: '提交周报',
      startDate: null,
      dueDate: local(2025, 3, 7, 18).toISOString(),
      isRecurring: false,
    });
  });

  it('keeps a line without a phrase as the title', () => {
    expect(parseQuickInput('  买牛奶 ', undefined, NOW)).toEqual({ title: '买牛奶', startDate: null, dueDate: null, isRecurring: false });
  });
});
