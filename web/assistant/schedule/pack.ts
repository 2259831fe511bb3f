// Subtasks packed backwards from the parent's due time into working hours
// (09:00-17:00 local, every day). All steps are local calendar steps, so the
// wall-clock times stay right across a daylight-saving change.

export const WORK_START_HOUR = 9;
export const WORK_END_HOUR = 17;
export const DEFAULT_SUBTASK_MINUTES = 60;

export interface PackedSlot {
  start: Date;
  end: Date;
}

/** 17:00 on the local day of `d` moved by `days`. */
function workEnd(d: Date, days: number): Date {
  return new Date(d.getFullYear(), d.getMonth(), d.getDate() + days, WORK_END_HOUR, 0, 0, 0);
}

/** The latest working moment at or before `t`. */
export function intoWorkingHours(t: Date): Date {
  const h = t.getHours();
  const m = t.getMinutes();
  if (h > WORK_END_HOUR || (h === WORK_END_HOUR && (m > 0 || t.getSeconds() > 0 || t.getMilliseconds() > 0))) return workEnd(t, 0);
  if (h < WORK_START_HOUR) return workEnd(t, -1);
  return new Date(t.getTime());
}

/** `minutes` of working time before `end` (which lies in working hours). */
export function workingStart(end: Date, minutes: number): Date {
  let at = new Date(end.getTime());
  let remaining = minutes;
  for (;;) {
    const available = (at.getHours() - WORK_START_HOUR) * 60 + at.getMinutes();
    if (remaining <= available) {
      return new Date(at.getFullYear(), at.getMonth(), at.getDate(), at.getHours(), at.getMinutes() - remaining, at.getSeconds(), at.getMilliseconds());
    }
    remaining -= Math.max(0, available);
    at = workEnd(at, -1);
  }
}

/** Start and end of each subtask, in the subtasks' order, the last ending at `due` (moved into working hours). */
export function packSubtasks(due: Date, durations: readonly (number | null | undefined)[]): PackedSlot[] {
  const slots: PackedSlot[] = new Array(durations.length);
  let cursor = due;
  for (let i = durations.length - 1; i >= 0; i--) {
    const d = durations[i];
    const length = typeof d === 'number' && Number.isFinite(d) && d > 0 ? Math.round(d) : DEFAULT_SUBTASK_MINUTES;
    const end = intoWorkingHours(cursor);
    const start = workingStart(end, length);
    slots[i] = { start, end };
    cursor = start;
  }
  return slots;
}
