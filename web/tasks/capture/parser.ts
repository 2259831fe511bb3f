// Chinese date phrases: finds one phrase in a line, turns it into a local
// moment and returns the rest of the line as the title.

export const CHINESE_DIGITS: Readonly<Record<string, number>> = {
  零: 0,
  一: 1,
  二: 2,
  两: 2,
  三: 3,
  四: 4,
  五: 5,
  六: 6,
  七: 7,
  八: 8,
  九: 9,
  十: 10,
};

export type RecurrencePattern = 'daily' | 'weekly' | 'monthly';

export interface NaturalDateResult {
  date: Date;
  text: string;
  isRecurring: boolean;
  recurrencePattern?: RecurrencePattern;
}

export interface QuickInputResult {
  title: string;
  startDate: string | null;
  isRecurring: boolean;
  recurrencePattern?: RecurrencePattern;
}

export interface ParseOptions {
  baseDate?: Date;
  /** The moment the parse starts; the current time when absent. */
  now?: Date;
}

interface PatternResult {
  date: Date;
  consumed: number;
  removeText: string;
  matchText: string;
  index: number;
}

const HOUR = '(\\d{1,2}|[一二两三四五六七八九十]+)';
const MINUTE = '(\\d{1,2}|[一二两三四五六七八九十半]+)';
const COUNT = HOUR;
const WEEKDAY = '([一二三四五六七1234567])';
// 早上 is read like 早晨: the capture hint itself writes "每周一早上9点".
const PERIOD = '(上午|下午|晚上|凌晨|早晨|清晨|早上)';
const PERIOD_TOMORROW = '(上午|下午|晚上|凌晨)';
const SEP = '[点:：]';

export function parseChineseNumber(text: string): number {
  if (/^\d+$/.test(text)) return parseInt(text, 10);
  let total = 0;
  let current = 0;
  for (const ch of text) {
    if (ch === '十') {
      total += current === 0 ? 10 : current * 10;
      current = 0;
    } else if (ch in CHINESE_DIGITS) {
      current = current * 10 + CHINESE_DIGITS[ch];
    }
  }
  return total + current;
}

function readHour(token: string): number {
  return parseChineseNumber(token.replace(/[点:：]/g, ''));
}

function readMinute(token: string | undefined): number {
  if (!token) return 0;
  const t = token.replace(/[分:：]/g, '');
  if (t === '半') return 30;
  return parseChineseNumber(t);
}

/** Moves an hour into the period's half of the day; 晚上12点 is the midnight that ends the evening. */
export function adjustHour(hour: number, period: string | undefined): number {
  if ((period === '下午' || period === '晚上') && hour < 12) return hour + 12;
  if (period === '晚上' && hour === 12) return 24;
  if (period === '凌晨' && hour >= 12) return hour - 12;
  return hour;
}

function atTime(day: Date, hour: number, minute: number): Date {
  const d = new Date(day.getTime());
  d.setHours(hour, minute, 0, 0);
  return d;
}

function addDaysAt(now: Date, days: number, hour: number, minute: number): Date {
  const d = new Date(2000, 0, 1);
  d.setFullYear(now.getFullYear(), now.getMonth(), now.getDate() + days);
  d.setHours(hour, minute, 0, 0);
  return d;
}

/** Today's weekday, Monday 1 ... Sunday 7. */
function isoWeekday(d: Date): number {
  return d.getDay() === 0 ? 7 : d.getDay();
}

function weekdayValue(ch: string): number {
  return /\d/.test(ch) ? Number(ch) : parseChineseNumber(ch);
}

type PatternFn = (text: string, now: Date) => PatternResult | null;

function run(re: RegExp, text: string, build: (m: RegExpExecArray) => { date: Date; removeText: string } | null): PatternResult | null {
  const m = re.exec(text);
  if (!m) return null;
  const r = build(m);
  if (!r || Number.isNaN(r.date.getTime())) return null;
  return { date: r.date, removeText: r.removeText, consumed: m[0].length, matchText: m[0], index: m.index };
}

const P1 = new RegExp(`(今天|今晚|今早|今晨)[的\\s]*(?:${PERIOD}\\s*)?${HOUR}${SEP}?${MINUTE}?分?`);
const P2 = new RegExp(`(大后天|后天|明天)(?:${PERIOD_TOMORROW}\\s*)?${HOUR}?${SEP}?${MINUTE}?分?`);
const P3 = new RegExp(`${COUNT}\\s*天后`);
const P4 = new RegExp(`(下下|下)?(?:周|星期|礼拜)${WEEKDAY}`);
const P5 = new RegExp(`${COUNT}\\s*月\\s*${COUNT}\\s*日?`);
const P6 = new RegExp(`${COUNT}\\s*(小时|分钟|分|钟头)后`);
// A weekday after 每周 names the weekday (每周一, 每周周一); a number after 每月 names
// the day of the month; 每天 takes no number (每天8点 is left to the time of day).
const P7 = new RegExp(`(?:每天|每周\\s*(?:(?:周|星期|礼拜)?${WEEKDAY})?|每月\\s*(?:${COUNT}\\s*日?)?)`);

export const DATE_PATTERNS: readonly PatternFn[] = [
  // 1: today at a time
  (text, now) =>
    run(P1, text, (m) => {
      const period = m[2] ?? (m[1] === '今晚' ? '晚上' : undefined);
      const hour = adjustHour(readHour(m[3]), period);
      return { date: atTime(now, hour, readMinute(m[4])), removeText: m[1] };
    }),
  // 2: tomorrow, the day after, three days on
  (text, now) =>
    run(P2, text, (m) => {
      const days = m[1] === '明天' ? 1 : m[1] === '后天' ? 2 : 3;
      const hour = adjustHour(m[3] ? readHour(m[3]) : 9, m[2]);
      return { date: addDaysAt(now, days, hour, readMinute(m[4])), removeText: m[1] };
    }),
  // 3: n days on
  (text, now) => run(P3, text, (m) => ({ date: addDaysAt(now, parseChineseNumber(m[1]), 9, 0), removeText: m[0] })),
  // 4: a weekday of this, the next or the week after next
  (text, now) =>
    run(P4, text, (m) => {
      const target = weekdayValue(m[2]);
      const current = isoWeekday(now);
      const w = m[1] ? m[1].length : target <= current ? 1 : 0;
      return { date: addDaysAt(now, w * 7 + target - current, 9, 0), removeText: m[0] };
    }),
  // 5: month and day
  (text, now) =>
    run(P5, text, (m) => {
      const month = parseChineseNumber(m[1]);
      const day = parseChineseNumber(m[2]);
      const at = (year: number) => {
        const d = new Date(2000, 0, 1);
        d.setFullYear(year, month - 1, day);
        d.setHours(9, 0, 0, 0);
        return d;
      };
      let date = at(now.getFullYear());
      if (date.getTime() < now.getTime()) date = at(now.getFullYear() + 1);
      return { date, removeText: m[0] };
    }),
  // 6: n hours or minutes on
  (text, now) =>
    run(P6, text, (m) => {
      const n = parseChineseNumber(m[1]);
      const minutes = m[2] === '小时' || m[2] === '钟头' ? n * 60 : n;
      return { date: new Date(now.getTime() + minutes * 60_000), removeText: m[0] };
    }),
  // 7: every day, week or month
  (text, now) =>
    run(P7, text, (m) => {
      const base = atTime(now, 9, 0);
      if (m[1]) {
        const target = weekdayValue(m[1]);
        const ahead = (target - isoWeekday(now) + 7) % 7;
        return { date: addDaysAt(now, ahead, 9, 0), removeText: m[0] };
      }
      if (m[2]) {
        const day = parseChineseNumber(m[2]);
        const at = (monthOffset: number) => {
          const d = new Date(2000, 0, 1);
          d.setFullYear(now.getFullYear(), now.getMonth() + monthOffset, day);
          d.setHours(9, 0, 0, 0);
          return d;
        };
        let date = at(0);
        if (date.getTime() < now.getTime()) date = at(1);
        return { date, removeText: m[0] };
      }
      return { date: addDaysAt(base, 1, 9, 0), removeText: m[0] };
    }),
];

const TIME_OF_DAY = new RegExp(`(?:${PERIOD}\\s*)?${HOUR}${SEP}${MINUTE}?分?`);

/** Finds a time of day in the line and sets it on a copy of the date. */
export function matchTimeOfDay(text: string, date: Date): PatternResult | null {
  return run(TIME_OF_DAY, text, (m) => {
    const hour = adjustHour(readHour(m[2]), m[1]);
    return { date: atTime(date, hour, readMinute(m[3])), removeText: m[0] };
  });
}

function recurrenceOf(text: string): RecurrencePattern | undefined {
  if (text.includes('每天')) return 'daily';
  if (text.includes('每周')) return 'weekly';
  if (text.includes('每月')) return 'monthly';
  return undefined;
}

function removeFirst(text: string, part: string): string {
  if (!part) return text;
  const i = text.indexOf(part);
  return i < 0 ? text : text.slice(0, i) + text.slice(i + part.length);
}

export function parseNaturalDate(text: unknown, options: ParseOptions = {}): NaturalDateResult | undefined {
  if (typeof text !== 'string' || text === '') return undefined;
  const now = options.now ?? new Date();

  let winner: PatternResult | null = null;
  for (const pattern of DATE_PATTERNS) {
    const r = pattern(text, now);
    if (r && (!winner || r.consumed > winner.consumed)) winner = r;
  }

  let refined: PatternResult | null = null;
  if (!winner) {
    if (!options.baseDate) return undefined;
    winner = matchTimeOfDay(text, options.baseDate);
    if (!winner) return undefined;
    refined = winner;
  } else {
    refined = matchTimeOfDay(text, winner.date);
    if (refined) {
      const overlaps = refined.index < winner.index + winner.consumed && winner.index < refined.index + refined.consumed;
      // Inside the winning phrase the time was read from the same characters,
      // with the phrase's own period (今晚8点 stays in the evening).
      if (!overlaps) winner = { ...winner, date: refined.date };
    }
  }

  let title = removeFirst(text, winner.removeText);
  if (refined && refined !== winner) title = removeFirst(title, refined.matchText);
  title = title.trim().replace(/^[的\s]+/, '').replace(/[的\s]+$/, '');
  if (!title) title = text.trim();

  const recurrencePattern = recurrenceOf(text);
  const result: NaturalDateResult = { date: winner.date, text: title, isRecurring: recurrencePattern !== undefined };
  if (recurrencePattern) result.recurrencePattern = recurrencePattern;
  return result;
}

export function parseQuickInput(text: string, baseDate?: Date, now?: Date): QuickInputResult {
  const options: ParseOptions = {};
  if (baseDate) options.baseDate = baseDate;
  if (now) options.now = now;
  const r = parseNaturalDate(text, options);
  if (!r) return { title: (text ?? '').trim(), startDate: null, isRecurring: false };
  const out: QuickInputResult = { title: r.text, startDate: r.date.toISOString(), isRecurring: r.isRecurring };
  if (r.recurrencePattern) out.recurrencePattern = r.recurrencePattern;
  return out;
}
