// Everything a guest's task carries into the account: its own fields, and what
// the service keeps beside it (reminders, dependencies, the completion history
// of a recurring task), read from the guest's account with its own session.
import { isApiError, type ApiClient } from '../../foundation/api/client';
import { createTaskApi, type TaskApi } from '../api/taskApi';
import { OFFLINE_USER_ID } from '../offline/localRecords';
import type { InstanceRecord, ReminderInput, Task, TaskInput } from '../model/types';

/** The task's own fields that the service keeps, besides its title, list and parent. */
export const CARRIED_FIELDS = [
  'description',
  'startDate',
  'dueDate',
  'duration',
  'allDay',
  'importance',
  'taskState',
  'recurrenceRule',
  'recurrenceEnd',
  'recurrenceCount',
  'countdownType',
  'countdownEnabled',
  'checklist',
  'progress',
  'isPinned',
  'tags',
  'order',
  'completedAt',
  'aiGenerated',
  'aiMetadata',
  'source',
] as const satisfies readonly (keyof Task)[];

/** The new task of the account for a guest's task; a field the guest left empty is left out. */
export function uploadInput(task: Task, listId: string | null, parentId: string | null): TaskInput {
  const input: TaskInput = { title: task.title, listId, parentId };
  for (const field of CARRIED_FIELDS) {
    const value = task[field];
    if (value !== undefined && value !== null) (input as Record<string, unknown>)[field] = value;
  }
  return input;
}

export interface TaskExtras {
  reminders: ReminderInput[];
  /** Ids in the guest's account of the tasks this one depends on. */
  dependsOn: string[];
  history: InstanceRecord[];
}

const NONE: TaskExtras = { reminders: [], dependsOn: [], history: [] };

/** Whether the guest's account holds the task (one made offline exists only here). */
function heldByService(task: Task): boolean {
  return task.userId !== OFFLINE_USER_ID;
}

/** The account no longer answers for the guest (its session ended, the task is gone): nothing more to read. */
function nothingToRead(failure: unknown): boolean {
  return isApiError(failure) && (failure.status === 401 || failure.status === 403 || failure.status === 404);
}

/** What the guest's account keeps beside `task`, with the reminders the guest queued offline. */
export async function readExtras(guest: TaskApi | null, task: Task, queuedReminders: ReminderInput[] = []): Promise<TaskExtras> {
  let kept = NONE;
  if (guest && heldByService(task)) {
    try {
      const [reminders, dependencies, history] = await Promise.all([
        guest.getReminders(task.id),
        guest.getDependencies(task.id),
        task.recurrenceRule ? guest.getHistory(task.id) : Promise.resolve([] as InstanceRecord[]),
      ]);
      kept = {
        reminders: (Array.isArray(reminders) ? reminders : []).map((r) => ({ type: r.type, offsetMinutes: r.offsetMinutes, channel: r.channel })),
        dependsOn: (Array.isArray(dependencies) ? dependencies : []).map((d) => d.dependsOnId),
        history: Array.isArray(history) ? history : [],
      };
    } catch (failure) {
      if (!nothingToRead(failure)) throw failure;
    }
  }
  return { ...kept, reminders: [...kept.reminders, ...queuedReminders] };
}

const sameReminder = (a: ReminderInput, b: ReminderInput) => a.type === b.type && a.offsetMinutes === b.offsetMinutes;

/**
 * Writes the extras to the account's task `id`; `idOf` gives the account's id
 * of a guest task (null when it has none). Safe to run again: reminders the
 * task already has and dependencies it already holds are not added twice.
 */
export async function writeExtras(account: TaskApi, id: string, extras: TaskExtras, idOf: (guestId: string) => string | null): Promise<void> {
  if (extras.reminders.length > 0) {
    const existing = [...((await account.getReminders(id)) ?? [])] as ReminderInput[];
    for (const reminder of extras.reminders) {
      const at = existing.findIndex((r) => sameReminder(r, reminder));
      if (at >= 0) {
        existing.splice(at, 1);
        continue;
      }
      await account.createReminder(id, { type: reminder.type, offsetMinutes: reminder.offsetMinutes, ...(reminder.channel ? { channel: reminder.channel } : {}) });
    }
  }
  for (const guestId of extras.dependsOn) {
    const target = idOf(guestId);
    if (!target) continue;
    try {
      await account.addDependency(id, target);
    } catch (failure) {
      // Held already (a repeated attempt).
      if (!(isApiError(failure) && failure.status === 409)) throw failure;
    }
  }
  for (const record of extras.history) {
    if (record.skipped) await account.skipInstance(id, record.scheduledDate);
    else if (record.completedAt) await account.completeInstance(id, record.scheduledDate);
  }
}

export function guestTaskApi(client: ApiClient | null): TaskApi | null {
  return client ? createTaskApi(client) : null;
}
