// Chinese lunar day labels for the calendar's day cells, from a compact
// table of the lunar months (generated from lunar-javascript).
import { LUNAR_FIRST_DAY, LUNAR_MONTHS } from './lunarMonths';

const DAY_MS = 86_400_000;
const MONTH_NAMES = ['正', '二', '三', '四', '五', '六', '七', '八', '九', '十', '冬', '腊'];
const DIGITS = ['一', '二', '三', '四', '五', '六', '七', '八', '九', '十'];
const firstDay = Date.UTC(...LUNAR_FIRST_DAY);

/** Day offsets (from the table's first day) at which each month starts; the last entry ends the table. */
let monthStarts: Int32Array | null = null;

function starts(): Int32Array {
  if (monthStarts) return monthStarts;
  const out = new Int32Array(LUNAR_MONTHS.length + 1);
  for (let i = 0; i < LUNAR_MONTHS.length; i++) out[i + 1] = out[i] + 29 + ((LUNAR_MONTHS.charCodeAt(i) - 48) & 1);
  return (monthStarts = out);
}

function dayName(day: number): string {
  if (day <= 10) return `初${DIGITS[day - 1]}`;
  if (day < 20) return `十${DIGITS[day - 11]}`;
  if (day === 20) return '二十';
  if (day < 30) return `廿${DIGITS[day - 21]}`;
  return '三十';
}

/**
 * 初一 to 三十; on the first day of a lunar month, the month's name instead
 * (正月, 闰六月). Empty outside the years 1800 to 2200.
 */
export function lunarDayLabel(date: Date): string {
  const offset = Math.round((Date.UTC(date.getFullYear(), date.getMonth(), date.getDate()) - firstDay) / DAY_MS);
  const s = starts();
  if (offset < 0 || offset >= s[s.length - 1]) return '';
  let lo = 0;
  let hi = s.length - 2;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (s[mid] <= offset) lo = mid;
    else hi = mid - 1;
  }
  const day = offset - s[lo] + 1;
  if (day > 1) return dayName(day);
  const code = LUNAR_MONTHS.charCodeAt(lo) - 48;
  return `${code & 2 ? '闰' : ''}${MONTH_NAMES[code >> 2]}月`;
}
