import type { Task } from '../model/types';

let seq = 0;

/** A complete task record with sensible defaults, for tests and benchmarks. */
export function makeTask(fields: Partial<Task> = {}): Task {
  seq += 1;
  return {
    id: `t${seq}`,
    title: `任务${seq}`,
    description: null,
    startDate: null,
    dueDate: null,
    duration: null,
    allDay: false,
    importance: 'medium',
    taskState: 'todo',
    recurrenceRule: null,
    recurrenceEnd: null,
    recurrenceCount: null,
    countdownType: null,
    countdownEnabled: false,
    checklist: null,
    progress: 0,
    isPinned: false,
    tags: [],
    order: seq,
    parentId: null,
    listId: null,
    userId: 'u1',
    completedAt: null,
    deletedAt: null,
    createdAt: '2025-01-01T00:00:00.000Z',
    updatedAt: '2025-01-01T00:00:00.000Z',
    aiGenerated: false,
    aiMetadata: null,
    source: null,
    ...fields,
  };
}

/** Local date-time, month 1-based. */
export function local(y: number, mo: number, d: number, h = 0, mi = 0, s = 0): Date {
  return new Date(y, mo - 1, d, h, mi, s);
}

export function iso(y: number, mo: number, d: number, h = 0, mi = 0): string {
  return local(y, mo, d, h, mi).toISOString();
}
