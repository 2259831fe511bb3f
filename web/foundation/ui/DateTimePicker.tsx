import {
  forwardRef,
  useCallback,
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  type CSSProperties,
  type InputHTMLAttributes,
  type KeyboardEvent as ReactKeyboardEvent,
  type ReactNode,
} from 'react';
import { createPortal } from 'react-dom';
import { classNames } from './classNames';
import { CalendarIcon, ChevronLeftIcon, ChevronRightIcon } from './icons';

export interface DateTimePickerProps
  extends Omit<InputHTMLAttributes<HTMLInputElement>, 'value' | 'onChange' | 'name' | 'type'> {
  value: string;
  onChange: (value: string) => void;
  label?: ReactNode;
  placeholder?: string;
  minuteStep?: number;
  disabled?: boolean;
  className?: string;
  name?: string;
}

export interface DateTimeParts {
  year: number;
  month: number; // 1-12
  day: number;
  hour: number;
  minute: number;
}

const POPOVER_WIDTH = 280;
const POPOVER_HEIGHT = 340;
const GAP = 6;
const MARGIN = 12;
const WEEKDAYS = ['日', '一', '二', '三', '四', '五', '六'];

const pad = (n: number) => String(n).padStart(2, '0');

export function daysInMonth(year: number, month: number): number {
  return new Date(year, month, 0).getDate();
}

export function formatValue({ year, month, day, hour, minute }: DateTimeParts): string {
  return `${String(year).padStart(4, '0')}-${pad(month)}-${pad(day)}T${pad(hour)}:${pad(minute)}`;
}

function isRealMoment(p: DateTimeParts): boolean {
  return (
    p.month >= 1 && p.month <= 12 && p.day >= 1 && p.day <= daysInMonth(p.year, p.month) &&
    p.hour >= 0 && p.hour <= 23 && p.minute >= 0 && p.minute <= 59
  );
}

/** Reads a stored value (2025-03-05T09:30); anything else is no value. */
export function parseValue(value: string | null | undefined): DateTimeParts | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})$/.exec(value ?? '');
  if (!m) return null;
  const parts = { year: +m[1], month: +m[2], day: +m[3], hour: +m[4], minute: +m[5] };
  return isRealMoment(parts) ? parts : null;
}

/**
 * Reads what the user typed. Returns '' for empty text, the zero-padded value
 * for an accepted date (and time), or null when the text is refused.
 */
export function parseTyped(text: string): string | null {
  const trimmed = text.trim();
  if (trimmed === '') return '';
  const normalized = trimmed.replace(/\//g, '-').replace(' ', 'T');
  const full = /^(\d{4})-(\d{1,2})-(\d{1,2})T(\d{1,2}):(\d{2})$/.exec(normalized);
  const dateOnly = /^(\d{4})-(\d{1,2})-(\d{1,2})$/.exec(normalized);
  const m = full ?? dateOnly;
  if (!m) return null;
  const parts: DateTimeParts = {
    year: +m[1],
    month: +m[2],
    day: +m[3],
    hour: full ? +full[4] : 0,
    minute: full ? +full[5] : 0,
  };
  return isRealMoment(parts) ? formatValue(parts) : null;
}

function displayText(value: string): string {
  const p = parseValue(value);
  return p ? `${String(p.year).padStart(4, '0')}-${pad(p.month)}-${pad(p.day)} ${pad(p.hour)}:${pad(p.minute)}` : '';
}

export interface GridDay {
  year: number;
  month: number;
  day: number;
  inMonth: boolean;
}

/** The days shown for a month, Sunday first, in full rows of seven. */
export function monthGrid(year: number, month: number): GridDay[] {
  const first = new Date(year, month - 1, 1).getDay();
  const prevYear = month === 1 ? year - 1 : year;
  const prevMonth = month === 1 ? 12 : month - 1;
  const nextYear = month === 12 ? year + 1 : year;
  const nextMonth = month === 12 ? 1 : month + 1;
  const prevDays = daysInMonth(prevYear, prevMonth);
  const days: GridDay[] = [];
  for (let i = first - 1; i >= 0; i--) days.push({ year: prevYear, month: prevMonth, day: prevDays - i, inMonth: false });
  for (let d = 1; d <= daysInMonth(year, month); d++) days.push({ year, month, day: d, inMonth: true });
  for (let d = 1; days.length % 7 !== 0; d++) days.push({ year: nextYear, month: nextMonth, day: d, inMonth: false });
  return days;
}

export function minuteOptions(step: number, current?: number): number[] {
  const safeStep = Number.isFinite(step) && step >= 1 ? Math.floor(step) : 15;
  const count = Math.floor(60 / safeStep);
  const options = Array.from({ length: count }, (_, i) => i * safeStep);
  if (current !== undefined && !options.includes(current)) {
    options.push(current);
    options.sort((a, b) => a - b);
  }
  return options;
}

export function placePopover(
  field: { top: number; bottom: number; left: number },
  viewport: { width: number; height: number },
): { top: number; left: number } {
  let top = field.bottom + GAP;
  if (top + POPOVER_HEIGHT > viewport.height - MARGIN) {
    top = field.top - GAP - POPOVER_HEIGHT;
    if (top < MARGIN) top = Math.max(MARGIN, viewport.height - POPOVER_HEIGHT - MARGIN);
  }
  let left = field.left;
  if (left + POPOVER_WIDTH > viewport.width - MARGIN) left = viewport.width - MARGIN - POPOVER_WIDTH;
  left = Math.max(MARGIN, left);
  return { top, left };
}

export const DateTimePicker = forwardRef<HTMLInputElement, DateTimePickerProps>(function DateTimePicker(
  { value, onChange, label, placeholder = '选择日期时间', minuteStep = 15, disabled, className, name, onKeyDown, onBlur, ...rest },
  ref,
) {
  const [now] = useState(() => new Date());
  const parsed = parseValue(value);
  const [text, setText] = useState(() => displayText(value));
  const [open, setOpen] = useState(false);
  const [view, setView] = useState(() => ({
    year: parsed?.year ?? now.getFullYear(),
    month: parsed?.month ?? now.getMonth() + 1,
  }));
  const [position, setPosition] = useState<{ top: number; left: number }>({ top: 0, left: 0 });
  const rootRef = useRef<HTMLDivElement>(null);
  const fieldRef = useRef<HTMLDivElement>(null);
  const popoverRef = useRef<HTMLDivElement>(null);

  // A new value shows in the same render: its text, and its month in the
  // calendar when the month changed (a month browsed to stays otherwise).
  const month = parsed ? parsed.year * 12 + parsed.month : null;
  const [shown, setShown] = useState({ value, month });
  if (shown.value !== value) {
    setShown({ value, month });
    setText(displayText(value));
    if (parsed && month !== shown.month) setView({ year: parsed.year, month: parsed.month });
  }

  const reposition = useCallback(() => {
    const rect = fieldRef.current?.getBoundingClientRect();
    if (!rect) return;
    setPosition(placePopover(rect, { width: window.innerWidth, height: window.innerHeight }));
  }, []);

  useLayoutEffect(() => {
    if (!open) return;
    reposition();
    window.addEventListener('scroll', reposition, true);
    window.addEventListener('resize', reposition);
    return () => {
      window.removeEventListener('scroll', reposition, true);
      window.removeEventListener('resize', reposition);
    };
  }, [open, reposition]);

  useEffect(() => {
    if (!open) return;
    const onMouseDown = (event: MouseEvent) => {
      const target = event.target as Node;
      if (rootRef.current?.contains(target) || popoverRef.current?.contains(target)) return;
      setOpen(false);
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') setOpen(false);
    };
    document.addEventListener('mousedown', onMouseDown);
    window.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('mousedown', onMouseDown);
      window.removeEventListener('keydown', onKey);
    };
  }, [open]);

  const commitText = () => {
    const result = parseTyped(text);
    if (result === null) setText(displayText(value));
    else if (result !== value) onChange(result);
    else setText(displayText(value));
  };

  const valueDay = parsed ?? { year: now.getFullYear(), month: now.getMonth() + 1, day: now.getDate() };

  const pickDay = (d: GridDay) => {
    onChange(
      formatValue({
        year: d.year,
        month: d.month,
        day: d.day,
        hour: parsed ? parsed.hour : now.getHours(),
        minute: parsed ? parsed.minute : 0,
      }),
    );
    setView({ year: d.year, month: d.month });
  };

  const pickHour = (hour: number) =>
    onChange(formatValue({ ...valueDay, hour, minute: parsed ? parsed.minute : 0 }));

  const pickMinute = (minute: number) =>
    onChange(formatValue({ ...valueDay, hour: parsed ? parsed.hour : now.getHours(), minute }));

  const pickToday = () => {
    const today = { year: now.getFullYear(), month: now.getMonth() + 1, day: now.getDate() };
    const step = minuteStep >= 1 ? minuteStep : 15;
    onChange(
      formatValue({
        ...today,
        hour: parsed ? parsed.hour : now.getHours(),
        minute: parsed ? parsed.minute : Math.floor(now.getMinutes() / step) * step,
      }),
    );
    setView({ year: today.year, month: today.month });
  };

  const shiftMonth = (delta: number) =>
    setView(({ year, month }) => {
      const index = year * 12 + (month - 1) + delta;
      return { year: Math.floor(index / 12), month: (index % 12) + 1 };
    });

  const handleKeyDown = (event: ReactKeyboardEvent<HTMLInputElement>) => {
    onKeyDown?.(event);
    if (event.key === 'Enter') {
      event.preventDefault();
      event.currentTarget.blur();
    }
  };

  const popoverStyle: CSSProperties = { top: position.top, left: position.left, width: POPOVER_WIDTH };
  const isToday = (d: GridDay) =>
    d.year === now.getFullYear() && d.month === now.getMonth() + 1 && d.day === now.getDate();
  const isSelected = (d: GridDay) => !!parsed && d.year === parsed.year && d.month === parsed.month && d.day === parsed.day;

  return (
    <div ref={rootRef} className={classNames('block w-full', className)}>
      {label && <label className="block text-sm font-medium text-[#1E293B] dark:text-slate-200 mb-1.5">{label}</label>}
      <div ref={fieldRef} className="relative">
        <input
          ref={ref}
          type="text"
          value={text}
          placeholder={placeholder}
          disabled={disabled}
          onChange={(event) => setText(event.target.value)}
          onBlur={(event) => {
            onBlur?.(event);
            commitText();
          }}
          onKeyDown={handleKeyDown}
          className="w-full h-10 pl-3 pr-10 rounded-lg border border-[#E2E8F0] dark:border-slate-600 bg-white dark:bg-slate-800 text-sm text-[#1E293B] dark:text-slate-100 placeholder:text-[#94A3B8] outline-none transition-colors hover:border-[#CBD5E1] focus:border-[#3B82F6] focus:ring-2 focus:ring-[#3B82F6]/20 disabled:opacity-50"
          {...rest}
        />
        <button
          type="button"
          aria-label="打开日期选择器"
          aria-expanded={open}
          disabled={disabled}
          onClick={() => setOpen((o) => !o)}
          className="absolute right-2 top-1/2 -translate-y-1/2 w-7 h-7 flex items-center justify-center rounded-md text-slate-400 hover:text-primary-500 hover:bg-slate-100 dark:hover:bg-slate-700 transition-colors"
        >
          <CalendarIcon className="w-4 h-4" />
        </button>
        {name && <input type="hidden" name={name} value={value} />}
      </div>
      {open &&
        createPortal(
          <div
            ref={popoverRef}
            role="dialog"
            aria-label="选择日期时间"
            style={popoverStyle}
            onMouseDown={(event) => event.stopPropagation()}
            className="fixed z-[9999] p-3 rounded-xl border border-slate-200 dark:border-slate-700 bg-white dark:bg-slate-800 shadow-xl text-slate-700 dark:text-slate-200"
          >
            <div className="flex items-center justify-between mb-2">
              <button
                type="button"
                aria-label="上个月"
                onClick={() => shiftMonth(-1)}
                className="w-7 h-7 flex items-center justify-center rounded-md hover:bg-slate-100 dark:hover:bg-slate-700"
              >
                <ChevronLeftIcon className="w-4 h-4" />
              </button>
              <span className="text-sm font-semibold">{`${view.year}年 ${view.month}月`}</span>
              <button
                type="button"
                aria-label="下个月"
                onClick={() => shiftMonth(1)}
                className="w-7 h-7 flex items-center justify-center rounded-md hover:bg-slate-100 dark:hover:bg-slate-700"
              >
                <ChevronRightIcon className="w-4 h-4" />
              </button>
            </div>
            <div className="grid grid-cols-7 text-center text-xs text-slate-400 mb-1">
              {WEEKDAYS.map((w) => (
                <span key={w}>{w}</span>
              ))}
            </div>
            <div className="grid grid-cols-7 gap-y-1 text-center text-sm">
              {monthGrid(view.year, view.month).map((d) => (
                <button
                  key={`${d.year}-${d.month}-${d.day}`}
                  type="button"
                  data-date={formatValue({ ...d, hour: 0, minute: 0 }).slice(0, 10)}
                  onClick={() => pickDay(d)}
                  className={classNames(
                    'h-8 w-8 mx-auto rounded-full transition-colors',
                    isSelected(d)
                      ? 'bg-primary-500 text-white'
                      : classNames('hover:bg-slate-100 dark:hover:bg-slate-700', {
                          'text-slate-300 dark:text-slate-600': !d.inMonth,
                          'font-bold text-primary-500': isToday(d) && d.inMonth,
                        }),
                  )}
                >
                  {d.day}
                </button>
              ))}
            </div>
            <div className="flex items-center gap-2 mt-3 text-sm">
              <span className="text-slate-500 dark:text-slate-400">时间</span>
              <select
                aria-label="小时"
                value={parsed ? String(parsed.hour) : ''}
                onChange={(event) => pickHour(Number(event.target.value))}
                className="flex-1 h-8 px-2 rounded-md border border-slate-200 dark:border-slate-600 bg-white dark:bg-slate-800 text-slate-800 dark:text-slate-100 dark:[color-scheme:dark]"
              >
                {!parsed && <option value="">--</option>}
                {Array.from({ length: 24 }, (_, h) => (
                  <option key={h} value={String(h)}>
                    {`${pad(h)}时`}
                  </option>
                ))}
              </select>
              <select
                aria-label="分钟"
                value={parsed ? String(parsed.minute) : ''}
                onChange={(event) => pickMinute(Number(event.target.value))}
                className="flex-1 h-8 px-2 rounded-md border border-slate-200 dark:border-slate-600 bg-white dark:bg-slate-800 text-slate-800 dark:text-slate-100 dark:[color-scheme:dark]"
              >
                {!parsed && <option value="">--</option>}
                {minuteOptions(minuteStep, parsed?.minute).map((m) => (
                  <option key={m} value={String(m)}>
                    {`${pad(m)}分`}
                  </option>
                ))}
              </select>
            </div>
            <div className="flex items-center justify-between mt-3">
              <button type="button" onClick={() => onChange('')} className="text-sm text-slate-500 hover:text-red-500">
                清除
              </button>
              <div className="flex gap-2">
                <button
                  type="button"
                  onClick={pickToday}
                  className="px-3 h-7 rounded-md text-sm text-primary-500 hover:bg-primary-50 dark:hover:bg-slate-700"
                >
                  今天
                </button>
                <button
                  type="button"
                  onClick={() => setOpen(false)}
                  className="px-3 h-7 rounded-md text-sm bg-primary-500 hover:bg-primary-600 text-white"
                >
                  确定
                </button>
              </div>
            </div>
          </div>,
          document.body,
        )}
    </div>
  );
});
