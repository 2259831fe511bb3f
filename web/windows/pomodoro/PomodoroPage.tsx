// The focus timer's page: the ring with the time left, the period and the buttons.
import { useCallback, useEffect, useLayoutEffect, useRef } from 'react';
import { POMODORO_MODE_COLORS, POMODORO_MODE_LABELS, usePomodoroStore } from './pomodoroStore';

const RADIUS = 45;
const CIRCUMFERENCE = 2 * Math.PI * RADIUS;
/** Screen pixels per unit of the ring's 100 x 100 view (256 px wide). */
const RING_SCALE = 2.56;

/** The arc's dash offset, in whole screen pixels: the ring is redrawn only when it visibly moves. */
export function ringOffset(progress: number): number {
  return Math.round(CIRCUMFERENCE * (1 - progress / 100) * RING_SCALE) / RING_SCALE;
}

/** Minutes and seconds, each at least two digits: 25:00, 120:00. */
export function formatClock(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${pad(Math.floor(s / 60))}:${pad(s % 60)}`;
}

/** Timers may fire a little before the wanted moment's millisecond. */
const TICK_MARGIN_MS = 5;

/**
 * Milliseconds until the running period's next check: while the page is
 * seen, the moment its shown second changes; while it is not, its end, so
 * nothing is done each second that nobody sees. A period without an end, or
 * past it, is checked after a second.
 */
export function nextCheckIn(endAt: number | null, now: number, visible: boolean): number {
  const left = endAt === null ? 0 : endAt - now;
  if (left <= 0) return 1000;
  return (visible ? left - (Math.ceil(left / 1000) - 1) * 1000 : left) + TICK_MARGIN_MS;
}

export function progressOf(periodTime: number, shown: number): number {
  if (periodTime <= 0) return 0;
  return Math.min(100, Math.max(0, ((periodTime - shown) / periodTime) * 100));
}

const buttonBase =
  'h-11 min-w-[7rem] px-6 rounded-xl text-sm font-medium transition-colors focus:outline-none focus:ring-2 focus:ring-primary-500/30';

/**
 * The ring with the time left. While the period runs, each new second is
 * written straight into the page: the time's text and, when it moves by a
 * pixel, the arc; nothing else is rendered, and the box contains its own
 * layout and painting, so nothing else of the page is laid out or painted.
 */
function Dial({ color, label, completedSessions }: { color: string; label: string; completedSessions: number }) {
  const isRunning = usePomodoroStore((s) => s.isRunning);
  const mode = usePomodoroStore((s) => s.mode);
  const totalTime = usePomodoroStore((s) => s.totalTime);
  const periodTime = usePomodoroStore((s) => s.periodTime);
  const time = useRef<HTMLSpanElement>(null);
  const arc = useRef<SVGCircleElement>(null);

  const draw = useCallback(
    (left: number) => {
      const text = formatClock(left);
      const shown = time.current?.firstChild;
      if (shown instanceof Text) {
        if (shown.data !== text) shown.data = text;
      } else if (time.current) {
        time.current.textContent = text;
      }
      const offset = String(ringOffset(progressOf(periodTime, left)));
      if (arc.current && arc.current.getAttribute('stroke-dashoffset') !== offset) {
        arc.current.setAttribute('stroke-dashoffset', offset);
      }
    },
    [periodTime],
  );

  // Before the frame is drawn: a new period never shows the last one's time.
  useLayoutEffect(() => {
    draw(usePomodoroStore.getState().getTimeLeft());
  }, [draw, isRunning, totalTime, mode]);

  useEffect(() => {
    if (!isRunning) return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const check = () => {
      const store = usePomodoroStore.getState();
      const left = store.getTimeLeft();
      draw(left);
      if (left <= 0) store.completeSession();
      else schedule();
    };
    const schedule = () => {
      clearTimeout(timer);
      timer = setTimeout(check, nextCheckIn(usePomodoroStore.getState().endAt, Date.now(), document.visibilityState === 'visible'));
    };
    const onVisibility = () => {
      if (document.visibilityState === 'visible') check();
      else schedule();
    };
    schedule();
    document.addEventListener('visibilitychange', onVisibility);
    return () => {
      clearTimeout(timer);
      document.removeEventListener('visibilitychange', onVisibility);
    };
  }, [isRunning, draw]);

  return (
    <div className="relative w-64 h-64" style={{ contain: 'strict' }}>
      <svg viewBox="0 0 100 100" className="w-64 h-64" aria-hidden="true">
        <circle cx="50" cy="50" r={RADIUS} fill="none" strokeWidth="4" className="stroke-slate-200 dark:stroke-slate-700" />
        <circle
          ref={arc}
          cx="50"
          cy="50"
          r={RADIUS}
          fill="none"
          transform="rotate(-90 50 50)"
          stroke={color}
          strokeWidth="4"
          strokeLinecap="round"
          strokeDasharray={CIRCUMFERENCE}
        />
      </svg>
      <div className="absolute inset-0 flex flex-col items-center justify-center gap-1">
        <span ref={time} data-testid="pomodoro-time" className="text-5xl font-bold tabular-nums" style={{ color }} role="timer" aria-live="off" />
        <span data-testid="pomodoro-mode" className="text-sm text-slate-500 dark:text-slate-400">
          {label}
        </span>
        <span className="text-xs text-slate-400 dark:text-slate-500">已完成 {completedSessions} 个番茄</span>
      </div>
    </div>
  );
}

export function PomodoroPage() {
  const isRunning = usePomodoroStore((s) => s.isRunning);
  const mode = usePomodoroStore((s) => s.mode);
  const inPeriod = usePomodoroStore((s) => s.inPeriod);
  const completedSessions = usePomodoroStore((s) => s.completedSessions);

  const color = POMODORO_MODE_COLORS[mode];
  const store = usePomodoroStore.getState();

  return (
    <div className="flex-1 flex flex-col items-center justify-center gap-10 py-8" data-testid="pomodoro-page">
      <Dial color={color} label={POMODORO_MODE_LABELS[mode]} completedSessions={completedSessions} />

      <div className="flex items-center gap-3">
        <button
          type="button"
          onClick={store.reset}
          className={`${buttonBase} bg-white dark:bg-slate-800 border border-slate-200 dark:border-slate-700 text-slate-600 dark:text-slate-300 hover:bg-slate-50 dark:hover:bg-slate-700`}
        >
          重置
        </button>
        {isRunning ? (
          <button type="button" onClick={store.pause} className={`${buttonBase} text-white`} style={{ backgroundColor: color }}>
            暂停
          </button>
        ) : (
          <button type="button" onClick={store.start} className={`${buttonBase} text-white`} style={{ backgroundColor: color }}>
            {inPeriod ? '继续' : '开始专注'}
          </button>
        )}
        {mode !== 'focus' && (
          <button
            type="button"
            onClick={store.skipBreak}
            className={`${buttonBase} bg-white dark:bg-slate-800 border border-slate-200 dark:border-slate-700 text-slate-600 dark:text-slate-300 hover:bg-slate-50 dark:hover:bg-slate-700`}
          >
            跳过休息
          </button>
        )}
      </div>
    </div>
  );
}
