// One save of the task editor. What has reached the service is kept in the
// caller's progress record, so a save after a failure goes on from there: a
// created task is never created twice, and only the reminders still missing
// are sent again.
import type { Reminder, ReminderInput, Task, TaskInput, TaskPatch } from '../model/types';
import { changedFields, createInput, diffReminders, updatePatch, type TaskForm } from './form';

export interface SaveProgress {
  /** The created task's id once the create has succeeded (create mode). */
  createdId: string | null;
  /** The reminders the service holds for the task; null when unknown (they are then left alone). */
  reminders: Reminder[] | null;
  /** The last changes sent for the created task, to skip a repeat of them. */
  lastPatch: string | null;
}

export interface SaveDeps {
  addTask(input: TaskInput): Promise<Task>;
  updateTask(id: string, patch: TaskPatch): Promise<void>;
  createReminder(taskId: string, input: ReminderInput): Promise<unknown>;
  deleteReminder(taskId: string, reminderId: string): Promise<unknown>;
}

export interface SaveRequest {
  mode: 'create' | 'edit';
  form: TaskForm;
  /** The edited task (edit mode). */
  task?: Task;
  /** The form and the task as the editor loaded them (edit mode): only fields changed since are sent. */
  loaded?: { form: TaskForm; task: Task };
  /** `order` of a new task. */
  order: number;
}

export const newProgress = (reminders: Reminder[] | null = []): SaveProgress => ({ createdId: null, reminders, lastPatch: null });

function asReminder(answer: unknown, taskId: string, input: ReminderInput): Reminder {
  const r = answer as Partial<Reminder> | null;
  if (r && typeof r === 'object' && typeof r.id === 'string' && r.id) return { ...(r as Reminder), type: input.type, offsetMinutes: input.offsetMinutes };
  // An answer without a record (a queued offline write): remember what was asked.
  return {
    id: '',
    taskId,
    type: input.type,
    offsetMinutes: input.offsetMinutes,
    channel: 'in_app',
    isActive: true,
    triggeredAt: null,
    createdAt: new Date().toISOString(),
  };
}

/** Saves the form; throws on the first failure, with `progress` holding what got through. */
export async function saveTask(req: SaveRequest, progress: SaveProgress, deps: SaveDeps): Promise<string> {
  let taskId: string;
  if (req.mode === 'edit') {
    if (!req.task) throw new Error('任务不存在');
    taskId = req.task.id;
    const patch = req.loaded
      ? changedFields(updatePatch(req.form, req.loaded.task), updatePatch(req.loaded.form, req.loaded.task))
      : updatePatch(req.form, req.task);
    if (Object.keys(patch).length > 0) await deps.updateTask(taskId, patch);
  } else if (progress.createdId === null) {
    const input = createInput(req.form, req.order);
    const created = await deps.addTask(input);
    if (!created || typeof created.id !== 'string' || !created.id) throw new Error('创建任务失败');
    progress.createdId = created.id;
    progress.reminders = [];
    progress.lastPatch = JSON.stringify(updatePatch(req.form));
    taskId = created.id;
  } else {
    taskId = progress.createdId;
    const patch = updatePatch(req.form);
    const text = JSON.stringify(patch);
    if (text !== progress.lastPatch) {
      await deps.updateTask(taskId, patch);
      progress.lastPatch = text;
    }
  }

  if (progress.reminders !== null) {
    const { create, remove } = diffReminders(progress.reminders, req.form.reminders);
    // New ones first: a failure part-way never leaves the task with fewer reminders than asked.
    for (const input of create) {
      const answer = await deps.createReminder(taskId, input);
      progress.reminders.push(asReminder(answer, taskId, input));
    }
    for (const old of remove) {
      if (old.id) await deps.deleteReminder(taskId, old.id);
      progress.reminders = progress.reminders.filter((r) => r !== old);
    }
  }
  return taskId;
}
