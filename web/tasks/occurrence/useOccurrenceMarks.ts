// Completed and skipped days of recurring tasks, read from their history and
// extended locally when an occurrence is completed or skipped.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { taskApi } from '../api/taskApi';
import type { InstanceRecord, Task } from '../model/types';
import { dayKey } from '../model/time';

export type DayMarks = Map<string, Set<string>>;

export interface OccurrenceMarks {
  completed: DayMarks;
  skipped: DayMarks;
  markCompleted(baseId: string, date: string | Date | null | undefined): void;
  markSkipped(baseId: string, date: string | Date | null | undefined): void;
}

/** Key of the set of recurring tasks: their ids, sorted and joined. */
export function recurringKey(tasks: Task[]): string {
  return tasks
    .filter((t) => t.recurrenceRule)
    .map((t) => t.id)
    .sort()
    .join(',');
}

export function marksFromHistory(records: unknown): { completed: Set<string>; skipped: Set<string> } {
  const completed = new Set<string>();
  const skipped = new Set<string>();
  if (!Array.isArray(records)) return { completed, skipped };
  for (const r of records as InstanceRecord[]) {
    if (!r || typeof r !== 'object') continue;
    const day = dayKey(r.scheduledDate);
    if (!day) continue;
    if (r.skipped) skipped.add(day);
    else if (r.completedAt) completed.add(day);
  }
  return { completed, skipped };
}

function withMark(marks: DayMarks, baseId: string, day: string): DayMarks {
  const next = new Map(marks);
  const days = new Set(next.get(baseId) ?? []);
  days.add(day);
  next.set(baseId, days);
  return next;
}

export function hasMark(marks: DayMarks, baseId: string, date: string | null | undefined): boolean {
  const day = dayKey(date);
  return !!day && !!marks.get(baseId)?.has(day);
}

/** The same base tasks with the same days marked. */
export function sameMarks(a: DayMarks, b: DayMarks): boolean {
  if (a === b) return true;
  if (a.size !== b.size) return false;
  for (const [id, days] of a) {
    const other = b.get(id);
    if (!other || other.size !== days.size) return false;
    for (const d of days) if (!other.has(d)) return false;
  }
  return true;
}

const NO_MARKS: DayMarks = new Map();

function afterFrame(): Promise<void> {
  if (typeof requestAnimationFrame !== 'function') return Promise.resolve();
  return new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
}

// The marks last known in this window, so a screen shown again draws with
// them at once (its own load still follows) instead of without them first.
let lastKnown: { key: string; completed: DayMarks; skipped: DayMarks } | null = null;

/** The marks a screen showing `tasks` starts from. */
export function knownMarks(tasks: Task[]): { completed: DayMarks; skipped: DayMarks } {
  const known = lastKnown?.key === recurringKey(tasks) ? lastKnown : null;
  return { completed: known?.completed ?? NO_MARKS, skipped: known?.skipped ?? NO_MARKS };
}

/** Forgets the marks kept between screens (tests). */
export function forgetKnownMarks(): void {
  lastKnown = null;
}

export function useOccurrenceMarks(tasks: Task[], logTag = '[KanbanPage]'): OccurrenceMarks {
  const key = useMemo(() => recurringKey(tasks), [tasks]);
  const [completed, setCompleted] = useState<DayMarks>(() => knownMarks(tasks).completed);
  const [skipped, setSkipped] = useState<DayMarks>(() => knownMarks(tasks).skipped);
  const loadedKey = useRef<string | null>(null);
  const loading = useRef(false);
  const localMarks = useRef<['completed' | 'skipped', string, string][]>([]);
  const [reloadTick, setReloadTick] = useState(0);
  const keyRef = useRef(key);
  keyRef.current = key;
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  useEffect(() => {
    if (lastKnown?.key === keyRef.current) lastKnown = { key: keyRef.current, completed, skipped };
  }, [completed, skipped]);

  useEffect(() => {
    if (!key) {
      loadedKey.current = '';
      setCompleted(NO_MARKS);
      setSkipped(NO_MARKS);
      return;
    }
    if (key === loadedKey.current || loading.current) return;
    loading.current = true;
    localMarks.current = [];
    const ids = key.split(',');
    // Asked for after the screen's first frame, which these requests would delay.
    void afterFrame().then(() => Promise.all(
      // A screen gone before its first frame asks for nothing.
      (mounted.current ? ids : []).map(async (id) => {
        try {
          return [id, marksFromHistory(await taskApi.getHistory(id))] as const;
        } catch (error) {
          console.error(`${logTag} load task instance history failed:`, error);
          return [id, null] as const;
        }
      }),
    )).then((results) => {
      if (!mounted.current) {
        loading.current = false;
        return;
      }
      const nextCompleted: DayMarks = new Map();
      const nextSkipped: DayMarks = new Map();
      for (const [id, marks] of results) {
        if (!marks) continue;
        nextCompleted.set(id, marks.completed);
        nextSkipped.set(id, marks.skipped);
      }
      // Days marked here while the load ran stay marked.
      for (const [kind, id, day] of localMarks.current) {
        const target = kind === 'completed' ? nextCompleted : nextSkipped;
        target.set(id, new Set(target.get(id)).add(day));
      }
      // Equal marks keep their maps, so nothing computed from them is redone.
      const kept = (before: DayMarks | undefined, next: DayMarks) => (before && sameMarks(before, next) ? before : next);
      const known = lastKnown?.key === key ? lastKnown : null;
      const now = { key, completed: kept(known?.completed, nextCompleted), skipped: kept(known?.skipped, nextSkipped) };
      lastKnown = now;
      setCompleted((m) => kept(m, now.completed));
      setSkipped((m) => kept(m, now.skipped));
      loadedKey.current = key;
      loading.current = false;
      // The set may have changed while this load ran.
      setReloadTick((n) => n + 1);
    });
  }, [key, reloadTick, logTag]);

  const markCompleted = useCallback((baseId: string, date: string | Date | null | undefined) => {
    const day = dayKey(date ?? null);
    if (!day) return;
    localMarks.current.push(['completed', baseId, day]);
    setCompleted((m) => withMark(m, baseId, day));
  }, []);
  const markSkipped = useCallback((baseId: string, date: string | Date | null | undefined) => {
    const day = dayKey(date ?? null);
    if (!day) return;
    localMarks.current.push(['skipped', baseId, day]);
    setSkipped((m) => withMark(m, baseId, day));
  }, []);

  return { completed, skipped, markCompleted, markSkipped };
}
