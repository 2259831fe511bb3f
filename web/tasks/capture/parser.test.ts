import { describe, expect, it } from 'vitest';
import { parseChineseNumber, parseNaturalDate, parseQuickInput } from './parser';
import { local } from '../testing/makeTask';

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

describe('parseNaturalDate', () => {
  it.each<[string, string, string, string?]>([
    ['明天下午3点开会', '2025-3-6 15:00:00', '开会'],
    ['后天开会', '2025-3-7 09:00:00', '开会'],
    ['大后天交报告', '2025-3-8 09:00:00', '交报告'],
    ['明天10:30面试', '2025-3-6 10:30:00', '面试'],
    ['明天 下午3点开会', '2025-3-6 15:00:00', '开会'],
    ['明天凌晨1点赶飞机', '2025-3-6 01:00:00', '赶飞机'],
    ['明天下午', '2025-3-6 21:00:00', '下午'],
    ['明天的会议', '2025-3-6 09:00:00', '会议'],
    ['3天后交报告', '2025-3-8 09:00:00', '交报告'],
    ['三 天后交报告', '2025-3-8 09:00:00', '交报告'],
    ['两小时后提醒', '2025-3-5 12:20:35', '提醒'],
    ['30分钟后开会', '2025-3-5 10:50:35', '开会'],
    ['1钟头后', '2025-3-5 11:20:35', '1钟头后'],
    ['周五聚餐', '2025-3-7 09:00:00', '聚餐'],
    ['周三例会', '2025-3-12 09:00:00', '例会'],
    ['下周三例会', '2025-3-12 09:00:00', '例会'],
    ['下周一例会', '2025-3-10 09:00:00', '例会'],
    ['下下周三例会', '2025-3-19 09:00:00', '例会'],
    ['星期7休息', '2025-3-9 09:00:00', '休息'],
    ['礼拜一上课', '2025-3-10 09:00:00', '上课'],
    ['12月25日圣诞', '2025-12-25 09:00:00', '圣诞'],
    ['3月5日', '2026-3-5 09:00:00', '3月5日'],
    ['3月6日 交表', '2025-3-6 09:00:00', '交表'],
    ['2月30日', '2026-3-2 09:00:00', '2月30日'],
    ['今天下午三点半', '2025-3-5 15:30:00', '今天下午三点半'],
    ['今天15:45 汇报', '2025-3-5 15:45:00', '汇报'],
    ['今天的8点30分 早会', '2025-3-5 08:30:00', '早会'],
    ['今晚8点看电影', '2025-3-5 20:00:00', '看电影'],
    ['今晚 8点看电影', '2025-3-5 20:00:00', '看电影'],
    ['今晚12点守岁', '2025-3-6 00:00:00', '守岁'],
    ['明天晚上12点发版', '2025-3-7 00:00:00', '发版'],
    ['明天下午12点午饭', '2025-3-6 12:00:00', '午饭'],
    ['今早7点跑步', '2025-3-5 07:00:00', '跑步'],
    ['每天跑步', '2025-3-6 09:00:00', '跑步', 'daily'],
    ['每天8点跑步', '2025-3-6 08:00:00', '跑步', 'daily'],
    ['每周周一开周会', '2025-3-10 09:00:00', '开周会', 'weekly'],
    ['每周三开周会', '2025-3-5 09:00:00', '开周会', 'weekly'],
    ['每周一早上9点', '2025-3-10 09:00:00', '每周一早上9点', 'weekly'],
    ['每月15日交房租', '2025-3-15 09:00:00', '交房租', 'monthly'],
    ['每月1日交房租', '2025-4-1 09:00:00', '交房租', 'monthly'],
    ['每月 还信用卡', '2025-3-6 09:00:00', '还信用卡', 'monthly'],
    ['周五每天复盘', '2025-3-7 09:00:00', '每天复盘', 'daily'],
    // Equal lengths: the earlier pattern wins even when the later one is further left.
    ['5分后3天后', '2025-3-8 09:00:00', '5分后'],
  ])('%s', (line, date, title, recurrence) => {
    const r = parseNaturalDate(line, { now: NOW })!;
    expect(r).toBeDefined();
    expect(fmt(r.date)).toBe(date);
    expect(r.text).toBe(title);
    expect(r.isRecurring).toBe(recurrence !== undefined);
    expect(r.recurrencePattern).toBe(recurrence);
  });

  it.each(['', '今天', '下午3点', '买牛奶', '明日'])('finds nothing in %j', (line) => {
    expect(parseNaturalDate(line, { now: NOW })).toBeUndefined();
  });

  it('finds nothing in a value that is not a text', () => {
    expect(parseNaturalDate(42 as unknown as string)).toBeUndefined();
    expect(parseNaturalDate(null)).toBeUndefined();
  });

  it.each([
    ['下午3点开会', '2025-4-1 15:00:00', '开会'],
    ['晚上12点上线', '2025-4-2 00:00:00', '上线'],
    ['14:30 评审', '2025-4-1 14:30:00', '评审'],
  ])('with a base date, a time of day alone is enough: %s', (line, date, title) => {
    const r = parseNaturalDate(line, { now: NOW, baseDate: local(2025, 4, 1, 7, 7, 7) })!;
    expect(fmt(r.date)).toBe(date);
    expect(r.text).toBe(title);
  });

  it('parses 12月25日 after 25 December 09:00 as next year', () => {
    expect(fmt(parseNaturalDate('12月25日', { now: local(2025, 12, 25, 9, 30) })!.date)).toBe('2026-12-25 09:00:00');
  });

  it('每周周一 on a Monday after 09:00 is today', () => {
    expect(fmt(parseNaturalDate('每周周一', { now: local(2025, 3, 3, 18) })!.date)).toBe('2025-3-3 09:00:00');
  });
});

describe('parseQuickInput', () => {
  it('gives the title and the ISO start of a phrase', () => {
    expect(parseQuickInput('明天下午3点开会', undefined, NOW)).toEqual({
      title: '开会',
      startDate: local(2025, 3, 6, 15).toISOString(),
      isRecurring: false,
    });
    expect(parseQuickInput('每天跑步', undefined, NOW)).toEqual({
      title: '跑步',
      startDate: local(2025, 3, 6, 9).toISOString(),
      isRecurring: true,
      recurrencePattern: 'daily',
    });
  });

  it('keeps a line without a phrase as the title', () => {
    expect(parseQuickInput('  买牛奶 ', undefined, NOW)).toEqual({ title: '买牛奶', startDate: null, isRecurring: false });
  });
});
