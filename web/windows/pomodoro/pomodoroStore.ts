// The focus timer: focus periods, short and long breaks, and their durations.
import { create } from 'zustand';
import { persist } from 'zustand/middleware';
import { useAuthStore } from '../../foundation/auth/authStore';
import { mergeSavedFields, persistedOptions } from '../../foundation/storage';
import { pomodoroApi as defaultApi, type PomodoroApi } from './pomodoroApi';

export const POMODORO_STORE_KEY = 'quillet-pomodoro-store';

export type PomodoroMode = 'focus' | 'shortBreak' | 'longBreak';

export const POMODORO_MODE_LABELS: Record<PomodoroMode, string> = {
  focus: '专注中',
  shortBreak: '短休息',
  longBreak: '长休息',
};

export const POMODORO_MODE_COLORS: Record<PomodoroMode, string> = {
  focus: '#3B82F6',
  shortBreak: '#10B981',
  longBreak: '#8B5CF6',
};

export type DurationKey = 'focusDuration' | 'shortBreakDuration' | 'longBreakDuration';

/** Allowed length of each period, in seconds. */
export const DURATION_LIMITS: Record<DurationKey, readonly [number, number]> = {
  focusDuration: [60, 120 * 60],
  shortBreakDuration: [60, 60 * 60],
  longBreakDuration: [60, 120 * 60],
};

export const DEFAULT_DURATIONS: Record<DurationKey, number> = {
  focusDuration: 1500,
  shortBreakDuration: 300,
  longBreakDuration: 900,
};

const DEFAULT_SESSIONS_BEFORE_LONG_BREAK = 4;

const SAVED_KEYS = [
  'focusDuration',
  'shortBreakDuration',
  'longBreakDuration',
  'sessionsBeforeLongBreak',
  'completedSessions',
] as const;

export interface PomodoroState {
  isRunning: boolean;
  /** Wall-clock milliseconds when the running period ends; null while stopped. */
  endAt: number | null;
  /** Seconds of the current period; after a pause, the seconds that were left. */
  totalTime: number;
  mode: PomodoroMode;
  completedSessions: number;
  currentPomodoroId: string | null;
  focusDuration: number;
  shortBreakDuration: number;
  longBreakDuration: number;
  sessionsBeforeLongBreak: number;
  /** Seconds of the current period as it began; a pause keeps it, for the ring. */
  periodTime: number;
  /** The current period has been started and not yet ended: a pause keeps it going. */
  inPeriod: boolean;

  getTimeLeft(): number;
  start(): void;
  pause(): void;
  reset(): void;
  completeSession(): void;
  skipBreak(): void;
  updateSettings(changes: Partial<Record<DurationKey, number>>): void;
}

export interface PomodoroStoreOptions {
  api?: PomodoroApi;
  now?: () => number;
  /** Whether focus periods are recorded at the service (a signed-in user, not a guest). */
  recordsAtService?: () => boolean;
}

function signedInUser(): boolean {
  const user = useAuthStore.getState().user;
  return !!user && user.role !== 'GUEST';
}

export function durationOf(state: Pick<PomodoroState, DurationKey>, mode: PomodoroMode): number {
  if (mode === 'shortBreak') return state.shortBreakDuration;
  if (mode === 'longBreak') return state.longBreakDuration;
  return state.focusDuration;
}

/** A duration in seconds within its limits, or null for something unreadable. */
export function checkedDuration(key: DurationKey, value: unknown): number | null {
  if (typeof value !== 'number' || !Number.isFinite(value)) return null;
  const [min, max] = DURATION_LIMITS[key];
  return Math.min(max, Math.max(min, Math.round(value)));
}

const isCount = (value: unknown, min: number): value is number =>
  typeof value === 'number' && Number.isInteger(value) && value >= min;

/** Saved values are taken only when they make sense; anything else keeps the default. */
export function checkSavedPomodoro(saved: unknown): Partial<PomodoroState> {
  if (typeof saved !== 'object' || saved === null) return {};
  const s = saved as Record<string, unknown>;
  const out: Partial<PomodoroState> = {};
  for (const key of Object.keys(DURATION_LIMITS) as DurationKey[]) {
    const value = s[key];
    const [min, max] = DURATION_LIMITS[key];
    if (isCount(value, min) && value <= max) out[key] = value;
  }
  if (isCount(s.sessionsBeforeLongBreak, 1) && s.sessionsBeforeLongBreak <= 100) {
    out.sessionsBeforeLongBreak = s.sessionsBeforeLongBreak;
  }
  if (isCount(s.completedSessions, 0)) out.completedSessions = s.completedSessions;
  return out;
}

export function createPomodoroStore(options: PomodoroStoreOptions = {}) {
  const api = options.api ?? defaultApi;
  const now = options.now ?? (() => Date.now());
  const recordsAtService = options.recordsAtService ?? signedInUser;

  // Each focus period started fresh gets a number; a record that arrives after
  // its period ended is completed (or left) instead of landing on a later one.
  let periodSeq = 0;
  let activePeriod = 0;
  const awaitingRecord = new Set<number>();
  const completedBeforeRecord = new Set<number>();

  return create<PomodoroState>()(
    persist(
      (set, get) => {
        const completeRecord = (id: string) => {
          api.complete(id).catch((error) => console.error('[pomodoroStore] complete pomodoro failed:', error));
        };

        const createRecord = (period: number, duration: number) => {
          let call: Promise<{ id?: unknown } | undefined>;
          try {
            call = api.create({ duration });
          } catch (error) {
            console.error('[pomodoroStore] create pomodoro failed:', error);
            return;
          }
          awaitingRecord.add(period);
          call
            .finally(() => awaitingRecord.delete(period))
            .then((record) => {
              const id = record?.id;
              if (typeof id !== 'string' || !id) throw new Error('服务返回的数据无效');
              if (period === activePeriod) {
                set({ currentPomodoroId: id });
              } else if (completedBeforeRecord.delete(period)) {
                completeRecord(id);
              }
            })
            .catch((error) => {
              completedBeforeRecord.delete(period);
              console.error('[pomodoroStore] create pomodoro failed:', error);
            });
        };

        /** The current period is over: the next start begins a new one. */
        const endPeriod = (mode: PomodoroMode, totalTime: number) => {
          activePeriod = 0;
          return { mode, totalTime, periodTime: totalTime, isRunning: false, endAt: null, inPeriod: false, currentPomodoroId: null };
        };

        return {
          isRunning: false,
          endAt: null,
          totalTime: DEFAULT_DURATIONS.focusDuration,
          periodTime: DEFAULT_DURATIONS.focusDuration,
          inPeriod: false,
          mode: 'focus',
          completedSessions: 0,
          currentPomodoroId: null,
          ...DEFAULT_DURATIONS,
          sessionsBeforeLongBreak: DEFAULT_SESSIONS_BEFORE_LONG_BREAK,

          getTimeLeft() {
            const { isRunning, endAt, totalTime } = get();
            if (!isRunning || endAt === null) return totalTime;
            return Math.max(0, Math.ceil((endAt - now()) / 1000));
          },

          start() {
            const s = get();
            if (s.isRunning) return;
            const left = s.getTimeLeft();
            const fresh = !s.inPeriod;
            set({
              isRunning: true,
              endAt: now() + left * 1000,
              inPeriod: true,
              periodTime: fresh ? left : s.periodTime,
            });
            if (!fresh) return;
            periodSeq += 1;
            activePeriod = periodSeq;
            if (s.mode === 'focus' && recordsAtService()) createRecord(periodSeq, s.focusDuration);
          },

          pause() {
            const s = get();
            if (!s.isRunning) return;
            set({ totalTime: s.getTimeLeft(), isRunning: false, endAt: null });
          },

          reset() {
            const s = get();
            set(endPeriod(s.mode, durationOf(s, s.mode)));
          },

          completeSession() {
            const s = get();
            if (s.mode !== 'focus') {
              set(endPeriod('focus', s.focusDuration));
              return;
            }
            const n = s.completedSessions + 1;
            const long = s.sessionsBeforeLongBreak > 0 && n % s.sessionsBeforeLongBreak === 0;
            const mode: PomodoroMode = long ? 'longBreak' : 'shortBreak';
            if (s.currentPomodoroId) completeRecord(s.currentPomodoroId);
            else if (awaitingRecord.has(activePeriod)) completedBeforeRecord.add(activePeriod);
            set({ ...endPeriod(mode, durationOf(s, mode)), completedSessions: n });
          },

          skipBreak() {
            set(endPeriod('focus', get().focusDuration));
          },

          updateSettings(changes) {
            const s = get();
            const next: Record<DurationKey, number> = {
              focusDuration: s.focusDuration,
              shortBreakDuration: s.shortBreakDuration,
              longBreakDuration: s.longBreakDuration,
            };
            for (const key of Object.keys(next) as DurationKey[]) {
              const value = checkedDuration(key, changes[key]);
              if (value !== null) next[key] = value;
            }
            const changed = (Object.keys(next) as DurationKey[]).some((key) => next[key] !== s[key]);
            if (!changed) return;
            set({ ...next, ...endPeriod(s.mode, durationOf(next, s.mode)) });
          },
        };
      },
      {
        ...persistedOptions<PomodoroState, (typeof SAVED_KEYS)[number]>(POMODORO_STORE_KEY, SAVED_KEYS),
        merge: (persisted, current) => {
          const checked = checkSavedPomodoro(persisted);
          const merged = mergeSavedFields<PomodoroState>(SAVED_KEYS)(checked, current);
          return { ...merged, totalTime: merged.focusDuration, periodTime: merged.focusDuration };
        },
      },
    ),
  );
}

export const usePomodoroStore = createPomodoroStore();
