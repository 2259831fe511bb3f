// Drag and drop of cards between and within columns.
import type { Task } from '../model/types';
import { calendarDayDiff, parseDate } from '../model/time';

export const DRAG_ID = 'text/plain';
export const DRAG_CROSS_DAY = 'task/crossDay';
export const DRAG_RECURRING = 'task/recurring';

/** Starts and ends on different local days. */
export function isCrossDay(task: Pick<Task, 'startDate' | 'dueDate'>): boolean {
  const s = parseDate(task.startDate);
  const d = parseDate(task.dueDate);
  return !!s && !!d && calendarDayDiff(s, d) !== 0;
}

/** Browsers lower-case the format names they report while dragging. */
export function hasDragType(types: ArrayLike<string> | null | undefined, type: string): boolean {
  if (!types) return false;
  const wanted = type.toLowerCase();
  return Array.from(types).some((t) => t.toLowerCase() === wanted);
}

export function setDragData(dt: DataTransfer, task: Task): void {
  dt.effectAllowed = 'move';
  dt.setData(DRAG_ID, task.id);
  if (isCrossDay(task)) dt.setData(DRAG_CROSS_DAY, 'true');
  if (task.recurrenceRule) dt.setData(DRAG_RECURRING, 'true');
}

/** A card carrying one of these may move only within its own column. */
export function isPinnedToColumn(types: ArrayLike<string> | null | undefined): boolean {
  return hasDragType(types, DRAG_CROSS_DAY) || hasDragType(types, DRAG_RECURRING);
}

/** Marker position: the number of shown cards whose middle lies above the pointer. */
export function dropIndexFromRects(pointerY: number, rects: { top: number; height: number }[]): number {
  let index = 0;
  for (const r of rects) {
    if (pointerY > r.top + r.height / 2) index++;
    else break;
  }
  return index;
}

/**
 * Turns a marker position among the shown cards into a position in the
 * column's full list (all its tasks by order, the moved one taken out), so a
 * card lands where the marker showed it.
 */
export function fullListIndex(fullListIds: string[], movedId: string, shownIds: string[], markerIndex: number): number {
  const rest = fullListIds.filter((id) => id !== movedId);
  for (let i = markerIndex; i < shownIds.length; i++) {
    const j = rest.indexOf(shownIds[i]);
    if (j >= 0) return j;
  }
  for (let i = Math.min(markerIndex, shownIds.length) - 1; i >= 0; i--) {
    const j = rest.indexOf(shownIds[i]);
    if (j >= 0) return j + 1;
  }
  return rest.length;
}
