// Time helpers shared by the task screens and the task editor; all on the
// local time zone.

function toDateValue(value: string | Date): Date {
  return value instanceof Date ? new Date(value.getTime()) : new Date(value);
}

export function addMinutes(date: string | Date, minutes: number): Date {
  const d = toDateValue(date);
  return new Date(d.getTime() + minutes * 60_000);
}

export function formatDuration(minutes: number): string {
  if (!(minutes > 0)) return '0分钟';
  const h = Math.floor(minutes / 60);
  const m = minutes % 60;
  if (h === 0) return `${m}分钟`;
  if (m === 0) return `${h}小时`;
  return `${h}小时${m}分钟`;
}

const pad2 = (n: number) => String(n).padStart(2, '0');

export function formatLocalInput(d: Date): string {
  return `${String(d.getFullYear()).padStart(4, '0')}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())}T${pad2(d.getHours())}:${pad2(d.getMinutes())}`;
}

/** ISO text -> local "YYYY-MM-DDTHH:MM"; empty for empty or unreadable input. */
export function toLocalInputValue(text: string | null | undefined): string {
  if (!text) return '';
  const d = new Date(text);
  if (Number.isNaN(d.getTime())) return '';
  return formatLocalInput(d);
}

const LOCAL_INPUT = /^(\d{4})-(\d{1,2})-(\d{1,2})(?:[T ](\d{1,2}):(\d{2})(?::(\d{2})(?:\.(\d{1,3}))?)?)?$/;

/** Local "YYYY-MM-DDTHH:MM" -> ISO text in UTC; undefined for empty or unreadable input. */
export function toIsoString(text: string | null | undefined): string | undefined {
  if (!text) return undefined;
  const trimmed = text.trim();
  const m = LOCAL_INPUT.exec(trimmed);
  if (m) {
    const [, y, mo, d, h = '0', mi = '0', s = '0', ms = '0'] = m;
    const year = Number(y);
    const month = Number(mo) - 1;
    const day = Number(d);
    const date = new Date(year, month, day, Number(h), Number(mi), Number(s), Number(ms.padEnd(3, '0')));
    date.setFullYear(year, month, day);
    // A field out of range (month 13, 31 February, hour 25) is not a date.
    if (date.getMonth() !== month || date.getDate() !== day || Number(h) > 23 || Number(mi) > 59 || Number(s) > 59) {
      return undefined;
    }
    return date.toISOString();
  }
  const d = new Date(trimmed);
  return Number.isNaN(d.getTime()) ? undefined : d.toISOString();
}

/** Parses a date text; null for empty or unreadable input. */
export function parseDate(value: string | Date | null | undefined): Date | null {
  if (value === null || value === undefined || value === '') return null;
  const d = value instanceof Date ? new Date(value.getTime()) : new Date(value);
  return Number.isNaN(d.getTime()) ? null : d;
}

const DAY_MS = 86_400_000;

// The UTC midnight of a local day. Set by setUTCFullYear, which (unlike
// Date.UTC) takes the years 0 to 99 as they are, not as 1900 to 1999.
function utcMidnight(d: Date): number {
  const u = new Date(0);
  u.setUTCFullYear(d.getFullYear(), d.getMonth(), d.getDate());
  return u.getTime();
}

/** Whole calendar days from a's local day to b's local day (daylight saving does not count). */
export function calendarDayDiff(a: Date, b: Date): number {
  return Math.round((utcMidnight(b) - utcMidnight(a)) / DAY_MS);
}

/** Local calendar day key, YYYY-MM-DD. */
export function dayKey(value: Date | string | null | undefined): string | null {
  const d = parseDate(value ?? null);
  if (!d) return null;
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
}
