// Records the offline layer answers with while a change waits in the queue.
import { DEFAULT_LIST_COLOR, type Reminder, type ReminderInput, type Task, type TaskInput, type TaskList } from '../model/types';

export const OFFLINE_USER_ID = 'offline';

/** A fresh local id: a random UUID, or a time-based id where the platform has none. */
export function offlineId(): string {
  const c = globalThis.crypto as Crypto | undefined;
  if (typeof c?.randomUUID === 'function') return c.randomUUID();
  return `offline-${Date.now()}-${Math.random().toString(36).slice(2, 8).padEnd(6, '0')}`;
}

export function nowIso(): string {
  return new Date().toISOString();
}

const or = <T>(value: T | undefined, fallback: T): T => (value === undefined || value === null ? fallback : value);

export function localTask(input: TaskInput, id: string = offlineId()): Task {
  const now = nowIso();
  return {
    id,
    title: input.title,
    description: or(input.description, null),
    startDate: or(input.startDate, null),
    dueDate: or(input.dueDate, null),
    duration: or(input.duration, null),
    allDay: or(input.allDay, false),
    importance: or(input.importance, 'medium'),
    taskState: or(input.taskState, 'todo'),
    recurrenceRule: or(input.recurrenceRule, null),
    recurrenceEnd: or(input.recurrenceEnd, null),
    recurrenceCount: or(input.recurrenceCount, null),
    countdownType: or(input.countdownType, null),
    countdownEnabled: or(input.countdownEnabled, false),
    checklist: or(input.checklist, null),
    progress: 0,
    isPinned: or(input.isPinned, false),
    tags: or(input.tags, []),
    order: or(input.order, Date.now()),
    parentId: or(input.parentId, null),
    listId: or(input.listId, null),
    userId: OFFLINE_USER_ID,
    completedAt: null,
    deletedAt: null,
    createdAt: now,
    updatedAt: now,
    aiGenerated: false,
    aiMetadata: null,
    source: null,
  };
}

export function localList(input: { name: string; color?: string }, id: string = offlineId()): TaskList {
  return {
    id,
    name: input.name,
    color: input.color || DEFAULT_LIST_COLOR,
    order: Date.now(),
    userId: OFFLINE_USER_ID,
    createdAt: nowIso(),
  };
}

export function localReminder(taskId: string, input: ReminderInput, id: string = offlineId()): Reminder {
  return {
    id,
    taskId,
    type: input.type,
    offsetMinutes: input.offsetMinutes,
    channel: input.channel || 'in_app',
    isActive: true,
    triggeredAt: null,
    createdAt: nowIso(),
  };
}
