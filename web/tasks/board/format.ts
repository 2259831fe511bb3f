// Texts of the board's cards: time ranges, due labels, countdowns.
import { format } from 'date-fns';
import { zhCN } from 'date-fns/locale';
import type { RecurrenceRule } from '../model/types';
import { calendarDayDiff, parseDate } from '../model/time';

export function formatClock(d: Date): string {
  return format(d, 'HH:mm', { locale: zhCN });
}

export function formatMonthDay(d: Date): string {
  return format(d, 'MMMd日', { locale: zhCN });
}

export function formatDueLabel(due: Date | string, now: Date = new Date()): string {
  const d = parseDate(due);
  if (!d) return '';
  const diff = calendarDayDiff(now, d);
  if (diff === 0 || diff === 1) return formatClock(d);
  if (diff === 2) return '后天';
  return formatMonthDay(d);
}

export function formatTimeRange(
  start: Date | string | null | undefined,
  due: Date | string | null | undefined,
  now: Date = new Date(),
): string {
  const s = parseDate(start ?? null);
  const d = parseDate(due ?? null);
  const near = (x: Date) => {
    const diff = calendarDayDiff(now, x);
    return diff === 0 || diff === 1;
  };
  if (s && !d) return near(s) ? `${formatClock(s)} 开始` : `${formatMonthDay(s)} 开始`;
  if (d && !s) return formatDueLabel(d, now);
  if (!s || !d) return '';
  // A task moved onto a day may start at its deadline: one time, not a range.
  if (s.getTime() === d.getTime()) return formatDueLabel(d, now);
  if (calendarDayDiff(s, d) === 0) return near(s) ? `${formatClock(s)} ~ ${formatClock(d)}` : formatMonthDay(s);
  return `${formatMonthDay(s)} - ${formatMonthDay(d)}`;
}

const HOUR_MS = 3_600_000;

export function countdownText(target: Date, now: Date = new Date()): string {
  const ms = target.getTime() - now.getTime();
  if (ms <= 0) {
    const h = Math.ceil(-ms / HOUR_MS);
    return h < 24 ? `超期${h}小时` : `超期${Math.ceil(h / 24)}天`;
  }
  const h = Math.floor(ms / HOUR_MS);
  if (h === 0) return `还剩${Math.floor(ms / 60_000)}分钟`;
  if (h < 24) return `还剩${h}小时`;
  return `还剩${Math.floor(h / 24)}天${h % 24}小时`;
}

const FREQUENCY_TEXT: Record<string, string> = {
  daily: '每天重复',
  weekly: '每周重复',
  monthly: '每月重复',
  yearly: '每年重复',
};

/** Frequency text of a rule's `freq`, or `fallback` for an unknown one. */
export function frequencyText(freq: string | undefined, fallback: string): string {
  return (freq && Object.prototype.hasOwnProperty.call(FREQUENCY_TEXT, freq) ? FREQUENCY_TEXT[freq] : undefined) ?? fallback;
}

/** Frequency line of an occurrence group. */
export function groupFrequencyText(rule: RecurrenceRule | null | undefined): string {
  return frequencyText(rule?.freq, '每年重复');
}

/** Numeric month/day with two-digit hour and minute, such as 3/5 09:00. */
export function formatShortStart(value: string | null | undefined): string {
  const d = parseDate(value ?? null);
  return d ? `${d.getMonth() + 1}/${d.getDate()} ${formatClock(d)}` : '';
}
