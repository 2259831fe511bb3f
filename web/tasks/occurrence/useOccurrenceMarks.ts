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

export function useOccurrenceMarks(tasks: Task[], logTag = '[KanbanPage]'): OccurrenceMarks {
  const [completed, setCompleted] = useState<DayMarks>(() => new Map());
  const [skipped, setSkipped] = useState<DayMarks>(() => new Map());
  const key = useMemo(() => recurringKey(tasks), [tasks]);
  const loadedKey = useRef<string | null>(null);
  const loading = useRef(false);
  const [reloadTick, setReloadTick] = useState(0);

  useEffect(() => {
    if (!key) {
      loadedKey.current = '';
      setCompleted(new Map());
      setSkipped(new Map());
      return;
    }
    if (key === loadedKey.current || loading.current) return;
    loading.current = true;
    const ids = key.split(',');
    void Promise.all(
      ids.map(async (id) => {
        try {
          return [id, marksFromHistory(await taskApi.getHistory(id))] as const;
        } catch (error) {
          console.error(`${logTag} load task instance history failed:`, error);
          return [id, null] as const;
        }
      }),
    ).then((results) => {
      const nextCompleted: DayMarks = new Map();
      const nextSkipped: DayMarks = new Map();
      for (const [id, marks] of results) {
        if (!marks) continue;
        nextCompleted.set(id, marks.completed);
        nextSkipped.set(id, marks.skipped);
      }
      setCompleted(nextCompleted);
      setSkipped(nextSkipped);
      loadedKey.current = key;
      loading.current = false;
      // The set may have changed while this load ran.
      setReloadTick((n) => n + 1);
    });
  }, [key, reloadTick, logTag]);

  const markCompleted = useCallback((baseId: string, date: string | Date | null | undefined) => {
    const day = dayKey(date ?? null);
    if (day) setCompleted((m) => withMark(m, baseId, day));
  }, []);
  const markSkipped = useCallback((baseId: string, date: string | Date | null | undefined) => {
    const day = dayKey(date ?? null);
    if (day) setSkipped((m) => withMark(m, baseId, day));
  }, []);

  return { completed, skipped, markCompleted, markSkipped };
}
