// The settings page's section for the three period lengths, entered in minutes.
import { useEffect, useState } from 'react';
import { DURATION_LIMITS, usePomodoroStore, type DurationKey } from './pomodoroStore';

const FIELDS: { key: DurationKey; label: string }[] = [
  { key: 'focusDuration', label: '专注时长（分钟）' },
  { key: 'shortBreakDuration', label: '短休息（分钟）' },
  { key: 'longBreakDuration', label: '长休息（分钟）' },
];

type Entries = Record<DurationKey, string>;

const minutesOf = (seconds: number) => String(Math.floor(seconds / 60));

/**
 * Seconds for one entry: limited to the field's range; an empty or
 * unreadable entry keeps the stored value.
 */
export function entryToSeconds(key: DurationKey, entry: string, stored: number): number {
  const text = entry.trim();
  const minutes = Number(text);
  if (text === '' || !Number.isFinite(minutes)) return stored;
  const [min, max] = DURATION_LIMITS[key];
  return Math.min(max / 60, Math.max(min / 60, Math.floor(minutes))) * 60;
}

function storedEntries(): Entries {
  const s = usePomodoroStore.getState();
  return {
    focusDuration: minutesOf(s.focusDuration),
    shortBreakDuration: minutesOf(s.shortBreakDuration),
    longBreakDuration: minutesOf(s.longBreakDuration),
  };
}

export function PomodoroSettings() {
  const focusDuration = usePomodoroStore((s) => s.focusDuration);
  const shortBreakDuration = usePomodoroStore((s) => s.shortBreakDuration);
  const longBreakDuration = usePomodoroStore((s) => s.longBreakDuration);
  const [entries, setEntries] = useState<Entries>(storedEntries);

  useEffect(() => {
    setEntries(storedEntries());
  }, [focusDuration, shortBreakDuration, longBreakDuration]);

  const save = () => {
    const store = usePomodoroStore.getState();
    store.updateSettings({
      focusDuration: entryToSeconds('focusDuration', entries.focusDuration, store.focusDuration),
      shortBreakDuration: entryToSeconds('shortBreakDuration', entries.shortBreakDuration, store.shortBreakDuration),
      longBreakDuration: entryToSeconds('longBreakDuration', entries.longBreakDuration, store.longBreakDuration),
    });
    // Show what was kept, also when nothing changed (an entry out of range or empty).
    setEntries(storedEntries());
  };

  return (
    <div className="grid grid-cols-3 gap-4" data-testid="pomodoro-settings">
      {FIELDS.map(({ key, label }) => {
        const [min, max] = DURATION_LIMITS[key];
        return (
          <label key={key} className="flex flex-col gap-1.5 text-sm text-slate-600 dark:text-slate-300">
            <span>{label}</span>
            <input
              type="number"
              min={min / 60}
              max={max / 60}
              value={entries[key]}
              onChange={(e) => setEntries((prev) => ({ ...prev, [key]: e.target.value }))}
              onBlur={save}
              className="h-10 px-3 rounded-lg border border-slate-200 dark:border-slate-600 bg-white dark:bg-slate-800 text-slate-800 dark:text-slate-100 outline-none focus:border-primary-500 focus:ring-2 focus:ring-primary-500/20"
            />
          </label>
        );
      })}
    </div>
  );
}
