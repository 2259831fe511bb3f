// The changes that wait in the queue, laid over tasks and lists as the
// service (or another window) has them, so that a reload or another window's
// copy shows them until they are sent or dropped.
import type { Task, TaskInput, TaskList, TaskPatch } from '../model/types';
import { byOrder } from '../store/records';
import { localList, localTask } from './localRecords';
import type { PendingOperation } from './queueStore';

export interface TaskData {
  tasks: Task[];
  lists: TaskList[];
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function decoded(segment: string): string {
  try {
    return decodeURIComponent(segment);
  } catch {
    return segment;
  }
}

/** A task patch as the store applies it: completing sets the completion time. */
export function localPatch(patch: TaskPatch, at: string): TaskPatch {
  const local: TaskPatch = { ...patch };
  if (patch.taskState === 'done' && patch.completedAt === undefined) local.completedAt = at;
  else if (patch.taskState === 'todo') local.completedAt = null;
  return local;
}

/**
 * `data` with every entry of the queue applied in order, those it gave up on
 * too (they stay as they were made until the person retries or drops them);
 * unchanged parts keep their identity.
 */
export function overlayPending(data: TaskData, operations: readonly PendingOperation[]): TaskData {
  let { tasks, lists } = data;
  for (const op of operations) {
    const [resource, rawId, tail] = op.path.split('?')[0].split('/').filter(Boolean);
    const id = rawId === undefined ? undefined : decoded(rawId);
    if (resource === 'tasks') {
      if (op.method === 'POST' && id === undefined && op.localId && isRecord(op.body)) {
        const localId = op.localId;
        if (!tasks.some((t) => t.id === localId)) {
          const record = localTask(op.body as unknown as TaskInput, localId);
          tasks = byOrder([...tasks, { ...record, createdAt: new Date(op.createdAt).toISOString() }]);
        }
      } else if (op.method === 'PATCH' && id !== undefined && tail === undefined && isRecord(op.body)) {
        const patch = localPatch(op.body as TaskPatch, new Date(op.createdAt).toISOString());
        if (tasks.some((t) => t.id === id)) tasks = tasks.map((t) => (t.id === id ? { ...t, ...patch } : t));
      } else if (op.method === 'DELETE' && id !== undefined && tail === undefined) {
        if (tasks.some((t) => t.id === id)) tasks = tasks.filter((t) => t.id !== id);
      }
    } else if (resource === 'task-lists') {
      if (op.method === 'POST' && id === undefined && op.localId && isRecord(op.body)) {
        const localId = op.localId;
        const body = op.body as { name?: unknown; color?: unknown };
        if (!lists.some((l) => l.id === localId) && typeof body.name === 'string') {
          lists = byOrder([...lists, localList({ name: body.name, color: typeof body.color === 'string' ? body.color : undefined }, localId)]);
        }
      } else if (op.method === 'DELETE' && id !== undefined) {
        if (lists.some((l) => l.id === id)) lists = lists.filter((l) => l.id !== id);
      }
    }
  }
  return tasks === data.tasks && lists === data.lists ? data : { tasks, lists };
}
