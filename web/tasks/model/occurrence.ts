// Occurrence ids: base + "#" + n going forward, base + "#P" + n going backward.
import type { Task } from './types';

export function isOccurrenceId(id: string): boolean {
  return id.includes('#');
}

export function getBaseId(id: string): string {
  const i = id.indexOf('#');
  return i < 0 ? id : id.slice(0, i);
}

export function forwardOccurrenceId(baseId: string, n: number): string {
  return `${baseId}#${n}`;
}

export function backwardOccurrenceId(baseId: string, n: number): string {
  return `${baseId}#P${n}`;
}

/** The date by which an occurrence is named to the service: its due date, else its start. */
export function scheduledDateOf(task: Pick<Task, 'dueDate' | 'startDate'>): string | null {
  return task.dueDate || task.startDate || null;
}
