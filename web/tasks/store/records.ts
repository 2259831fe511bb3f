// Checks and ordering of the records the service and the saved entry hold.
import type { Task, TaskList } from '../model/types';

export function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

export function isTaskLike(value: unknown): value is Task {
  return isRecord(value) && typeof value.id === 'string' && value.id !== '';
}

export function isListLike(value: unknown): value is TaskList {
  return isRecord(value) && typeof value.id === 'string' && value.id !== '';
}

export function byOrder<T extends { order: number }>(items: T[]): T[] {
  return items
    .map((item, i) => ({ item, i }))
    .sort((a, b) => (Number(a.item.order) || 0) - (Number(b.item.order) || 0) || a.i - b.i)
    .map((x) => x.item);
}

export function validTaskArray(value: unknown): Task[] | null {
  return Array.isArray(value) && value.every(isTaskLike) ? (value as Task[]) : null;
}

export function validListArray(value: unknown): TaskList[] | null {
  return Array.isArray(value) && value.every(isListLike) ? (value as TaskList[]) : null;
}

/** The readable items of a saved list; a damaged item is left out, not the whole list. */
export function readableItems<T>(value: unknown, isItem: (v: unknown) => v is T, field: string): T[] | null {
  if (!Array.isArray(value)) return null;
  if (value.every(isItem)) return value as T[];
  const kept = value.filter(isItem);
  console.warn(`[taskStore] Ignoring ${value.length - kept.length} unreadable item(s) of saved field "${field}"`);
  return kept;
}
