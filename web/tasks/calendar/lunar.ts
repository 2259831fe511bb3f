// Chinese lunar day labels for the calendar's day cells.
import { Solar } from 'lunar-javascript';

const cache = new Map<string, string>();

/** 初一 to 三十; on the first day of a lunar month, the month's name instead (正月, 闰六月). */
export function lunarDayLabel(date: Date): string {
  const key = `${date.getFullYear()}-${date.getMonth()}-${date.getDate()}`;
  let label = cache.get(key);
  if (label === undefined) {
    const lunar = Solar.fromYmd(date.getFullYear(), date.getMonth() + 1, date.getDate()).getLunar();
    label = lunar.getDay() === 1 ? `${lunar.getMonthInChinese()}月` : lunar.getDayInChinese();
    cache.set(key, label);
  }
  return label;
}
