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
  /** 前 or 之前 follows the phrase: the moment is a deadline, not a start. */
  isDeadline?: boolean;
}

export interface QuickInputResult {
  title: string;
  startDate: string | null;
  /** Set instead of the start when the phrase names a deadline (周五前). */
  dueDate: string | null;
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
  /** Length of the whole match, which is also what leaves the title. */
  consumed: number;
  matchText: string;
  index: number;
  /** The phrase names a time of day (an hour or a period word), not only a day. */
  timed: boolean;
}

// A numeral starts where no other numeral stands before it, and is at most
// three Chinese characters (二十三) or two digits long.
const HOUR = '(?<![零一二两三四五六七八九十\\d])(\\d{1,2}|[一二两三四五六七八九十]{1,3})';
// A Chinese minute is a run written before 分, or one that reads only as a
// minute (零五, 十五, 二十); 半 stands alone, so 4点半一起 keeps its 一.
const MINUTE = '(\\d{1,2}|半|[零一二两三四五六七八九十]{1,3}(?=分)|零[一二三四五六七八九]|[一二三四五]?十[一二三四五六七八九]?)';
const COUNT = HOUR;
const WEEKDAY = '([一二三四五六七日天1234567])';
// 早上 is read like 早晨: the capture hint itself writes "每周一早上9点".
const PERIOD = '(上午|下午|晚上|凌晨|早晨|清晨|早上|中午|傍晚)';
// A numeral is an hour only when one of these follows it.
const SEP = '(?:点钟?|时|:|：)';
const TIME = `${HOUR}${SEP}${MINUTE}?分?`;

/** The time a period word names when no hour is given. */
const PERIOD_DEFAULT_HOUR: Readonly<Record<string, number>> = {
  凌晨: 5,
  早晨: 8,
  清晨: 8,
  早上: 8,
  上午: 9,
  中午: 12,
  下午: 14,
  傍晚: 18,
  晚上: 20,
};
/** A deadline named by its day alone falls at the end of the working day. */
export const DEADLINE_HOUR = 18;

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
  return parseChineseNumber(token.replace(/[点钟时:：]/g, ''));
}

function readMinute(token: string | undefined): number {
  if (!token) return 0;
  const t = token.replace(/[分:：]/g, '');
  if (t === '半') return 30;
  return parseChineseNumber(t);
}

/** Moves an hour into the period's half of the day; 晚上12点 is the midnight that ends the evening. */
export function adjustHour(hour: number, period: string | undefined): number {
  if ((period === '下午' || period === '晚上' || period === '傍晚') && hour < 12) return hour + 12;
  if (period === '中午' && hour < 6) return hour + 12;
  if (period === '晚上' && hour === 12) return 24;
  if (period === '凌晨' && hour >= 12) return hour - 12;
  return hour;
}

/** The hour of a phrase: the numeral moved into the period, or the period's own time, or 09:00. */
function hourOf(token: string | undefined, period: string | undefined): number {
  if (token) return adjustHour(readHour(token), period);
  return period ? PERIOD_DEFAULT_HOUR[period] : 9;
}

/** Hours beyond 24 and minutes beyond 59 are no time of day. */
function isClock(hour: number, minute: number): boolean {
  return hour <= 24 && minute <= 59;
}

function atTime(day: Date, hour: number, minute: number): Date {
  if (!isClock(hour, minute)) return new Date(NaN);
  const d = new Date(day.getTime());
  d.setHours(hour, minute, 0, 0);
  return d;
}

function addDaysAt(now: Date, days: number, hour: number, minute: number): Date {
  if (!isClock(hour, minute)) return new Date(NaN);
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
  if (ch === '日' || ch === '天') return 7;
  return /\d/.test(ch) ? Number(ch) : parseChineseNumber(ch);
}

type PatternFn = (text: string, now: Date) => PatternResult | null;
type Built = { date: Date; timed: boolean } | null;

/** The leftmost match that builds a moment; a match that does not is passed over. */
function run(re: RegExp, text: string, build: (m: RegExpExecArray) => Built): PatternResult | null {
  const g = new RegExp(re.source, 'g');
  for (let m = g.exec(text); m; m = g.exec(text)) {
    const r = build(m);
    if (r && !Number.isNaN(r.date.getTime())) {
      return { date: r.date, timed: r.timed, consumed: m[0].length, matchText: m[0], index: m.index };
    }
    g.lastIndex = m.index + 1;
  }
  return null;
}

/** The period a day word carries itself (今晚 is 今天晚上). */
const DAY_WORD_PERIOD: Readonly<Record<string, string>> = {
  今晚: '晚上',
  今早: '早上',
  今晨: '清晨',
  明晚: '晚上',
  明早: '早上',
  明晨: '清晨',
};

const P1 = new RegExp(`(今天|今晚|今早|今晨)[的\\s]*(?:${PERIOD}\\s*)?(?:${TIME})?`);
const P2 = new RegExp(`(大后天|后天|明天|明早|明晚|明晨)[的\\s]*(?:${PERIOD}\\s*)?(?:${TIME})?`);
const P3 = new RegExp(`${COUNT}\\s*天后`);
const P4 = new RegExp(`(下下|下)?(?:周|星期|礼拜)${WEEKDAY}`);
const P5 = new RegExp(`${COUNT}\\s*月\\s*${COUNT}\\s*[日号]?`);
const P6 = new RegExp(`(?:${COUNT}\\s*个?\\s*(半)?|(半)\\s*个?)\\s*(小时|分钟|分|钟头)后`);
// A weekday after 每周 names the weekday (每周一, 每周周一); a number after 每月 names
// the day of the month; 每天 takes no number (每天8点 is left to the time of day).
const P7 = new RegExp(`(?:每天|每周\\s*(?:(?:周|星期|礼拜)?${WEEKDAY})?|每月\\s*(?:${COUNT}\\s*[日号]?)?)`);

export const DATE_PATTERNS: readonly PatternFn[] = [
  // 1: today at a time or in a part of the day
  (text, now) =>
    run(P1, text, (m) => {
      const period = m[2] ?? DAY_WORD_PERIOD[m[1]];
      if (!period && !m[3]) return null;
      return { date: atTime(now, hourOf(m[3], period), readMinute(m[4])), timed: true };
    }),
  // 2: tomorrow, the day after, three days on
  (text, now) =>
    run(P2, text, (m) => {
      const days = m[1] === '大后天' ? 3 : m[1] === '后天' ? 2 : 1;
      const period = m[2] ?? DAY_WORD_PERIOD[m[1]];
      return { date: addDaysAt(now, days, hourOf(m[3], period), readMinute(m[4])), timed: !!(period || m[3]) };
    }),
  // 3: n days on
  (text, now) => run(P3, text, (m) => ({ date: addDaysAt(now, parseChineseNumber(m[1]), 9, 0), timed: false })),
  // 4: a weekday of this, the next or the week after next
  (text, now) =>
    run(P4, text, (m) => {
      const target = weekdayValue(m[2]);
      const current = isoWeekday(now);
      const w = m[1] ? m[1].length : target <= current ? 1 : 0;
      return { date: addDaysAt(now, w * 7 + target - current, 9, 0), timed: false };
    }),
  // 5: month and day
  (text, now) =>
    run(P5, text, (m) => {
      const month = parseChineseNumber(m[1]);
      const day = parseChineseNumber(m[2]);
      if (month < 1 || month > 12 || day < 1 || day > 31) return null;
      const at = (year: number) => {
        const d = new Date(2000, 0, 1);
        d.setFullYear(year, month - 1, day);
        d.setHours(9, 0, 0, 0);
        return d;
      };
      let date = at(now.getFullYear());
      if (date.getTime() < now.getTime()) date = at(now.getFullYear() + 1);
      return { date, timed: false };
    }),
  // 6: n hours or minutes on (半小时后, 一个半小时后)
  (text, now) =>
    run(P6, text, (m) => {
      const n = m[1] ? parseChineseNumber(m[1]) + (m[2] ? 0.5 : 0) : 0.5;
      const minutes = m[4] === '小时' || m[4] === '钟头' ? n * 60 : n;
      return { date: new Date(now.getTime() + minutes * 60_000), timed: true };
    }),
  // 7: every day, week or month
  (text, now) =>
    run(P7, text, (m) => {
      if (m[1]) {
        const target = weekdayValue(m[1]);
        const ahead = (target - isoWeekday(now) + 7) % 7;
        return { date: addDaysAt(now, ahead, 9, 0), timed: false };
      }
      if (m[2]) {
        const day = parseChineseNumber(m[2]);
        if (day < 1 || day > 31) return null;
        const at = (monthOffset: number) => {
          const d = new Date(2000, 0, 1);
          d.setFullYear(now.getFullYear(), now.getMonth() + monthOffset, day);
          d.setHours(9, 0, 0, 0);
          return d;
        };
        let date = at(0);
        if (date.getTime() < now.getTime()) date = at(1);
        return { date, timed: false };
      }
      return { date: addDaysAt(now, 1, 9, 0), timed: false };
    }),
];

const TIME_OF_DAY = new RegExp(`(?:${PERIOD}\\s*)?${TIME}`);
// 快一点, 早一点, 有一点: "a little", not one o'clock.
const LITTLE_BEFORE = new Set('快慢多少早晚好大小高低轻重近远差有稍再些'.split(''));

/** Finds a time of day in the line and sets it on a copy of the date. */
export function matchTimeOfDay(text: string, date: Date): PatternResult | null {
  return run(TIME_OF_DAY, text, (m) => {
    if (!m[1] && m[2] === '一' && m.index > 0 && LITTLE_BEFORE.has(text[m.index - 1])) return null;
    return { date: atTime(date, adjustHour(readHour(m[2]), m[1]), readMinute(m[3])), timed: true };
  });
}

const DEADLINE_WORD = /^(?:之前|以前|前)/;

function recurrenceOf(text: string): RecurrencePattern | undefined {
  if (text.includes('每天')) return 'daily';
  if (text.includes('每周')) return 'weekly';
  if (text.includes('每月')) return 'monthly';
  return undefined;
}

/** The line without the given spans (start, length), which do not overlap. */
function cutSpans(text: string, spans: [number, number][]): string {
  let out = text;
  for (const [at, length] of [...spans].sort((a, b) => b[0] - a[0])) out = out.slice(0, at) + out.slice(at + length);
  return out;
}

const overlap = (a: PatternResult, b: PatternResult) => a.index < b.index + b.consumed && b.index < a.index + a.consumed;

export function parseNaturalDate(text: unknown, options: ParseOptions = {}): NaturalDateResult | undefined {
  if (typeof text !== 'string' || text === '') return undefined;
  const now = options.now ?? new Date();

  let winner: PatternResult | null = null;
  for (const pattern of DATE_PATTERNS) {
    const r = pattern(text, now);
    if (r && (!winner || r.consumed > winner.consumed)) winner = r;
  }

  const spans: [number, number][] = [];
  let date: Date;
  let timed: boolean;
  if (!winner) {
    if (!options.baseDate) return undefined;
    winner = matchTimeOfDay(text, options.baseDate);
    if (!winner) return undefined;
    date = winner.date;
    timed = true;
    spans.push([winner.index, winner.consumed]);
  } else {
    date = winner.date;
    timed = winner.timed;
    spans.push([winner.index, winner.consumed]);
    const refined = matchTimeOfDay(text, winner.date);
    // A time inside the winning phrase was read with it (今晚8点 stays in the evening).
    if (refined && !overlap(refined, winner)) {
      date = refined.date;
      timed = true;
      spans.push([refined.index, refined.consumed]);
    }
  }

  // 周五前, 明天下午3点之前: a deadline.
  let isDeadline = false;
  for (const [at, length] of [...spans]) {
    const word = DEADLINE_WORD.exec(text.slice(at + length));
    if (word) {
      isDeadline = true;
      spans.push([at + length, word[0].length]);
      break;
    }
  }
  if (isDeadline && !timed) date = atTime(date, DEADLINE_HOUR, 0);

  let title = cutSpans(text, spans);
  title = title.trim().replace(/^[的\s]+/, '').replace(/[的\s]+$/, '');
  if (!title) title = text.trim();

  const recurrencePattern = recurrenceOf(text);
  const result: NaturalDateResult = { date, text: title, isRecurring: recurrencePattern !== undefined };
  if (recurrencePattern) result.recurrencePattern = recurrencePattern;
  if (isDeadline) result.isDeadline = true;
  return result;
}

export function parseQuickInput(text: string, baseDate?: Date, now?: Date): QuickInputResult {
  const options: ParseOptions = {};
  if (baseDate) options.baseDate = baseDate;
  if (now) options.now = now;
  const r = parseNaturalDate(text, options);
  if (!r) return { title: (text ?? '').trim(), startDate: null, dueDate: null, isRecurring: false };
  const at = r.date.toISOString();
  const out: QuickInputResult = {
    title: r.text,
    startDate: r.isDeadline ? null : at,
    dueDate: r.isDeadline ? at : null,
    isRecurring: r.isRecurring,
  };
  if (r.recurrencePattern) out.recurrencePattern = r.recurrencePattern;
  return out;
}
