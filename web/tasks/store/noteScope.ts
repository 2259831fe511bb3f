// The task store of a sticky-note window keeps only the note's task and its subtasks.
import type { TaskStore } from './state';

/** The query of a sticky-note window's address (`#/sticky?…`), or null for any other window. */
export function noteAddressOf(hash: string): URLSearchParams | null {
  const match = /^#\/sticky(?:\?(.*))?$/.exec(hash);
  return match ? new URLSearchParams(match[1] ?? '') : null;
}

/** The task of a sticky-note window's address (`#/sticky?taskId=`), or null. */
export function noteTaskIdOf(hash: string): string | null {
  return noteAddressOf(hash)?.get('taskId') || null;
}

/**
 * The scope of the task store of the window at `hash`: its task on a note's
 * address, '' (no task yet) on a note prepared ahead without one, null for
 * every other window.
 */
export function noteScopeOf(hash: string): string | null {
  const note = noteAddressOf(hash);
  return note ? note.get('taskId') || '' : null;
}

/** The tasks a window scoped to `taskId` keeps: the task and its subtasks. */
export function tasksOfScope<T extends { id: string; parentId?: string | null }>(tasks: readonly T[], taskId: string): T[] {
  return tasks.filter((t) => t.id === taskId || t.parentId === taskId);
}

export function scopeState<T extends Partial<TaskStore>>(state: T, taskId: string): T {
  if (!state || typeof state !== 'object') return state;
  const out = { ...state };
  if (Array.isArray(out.tasks)) out.tasks = tasksOfScope(out.tasks, taskId);
  if (Array.isArray(out.trashedTasks) && out.trashedTasks.length > 0) out.trashedTasks = [];
  if (out.pendingGuestData) out.pendingGuestData = null;
  return out;
}
