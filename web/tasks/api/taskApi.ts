// Task and task-list endpoints. The objects are shared and may have their
// operations replaced (the offline layer wraps several of them), so callers
// always call through the object: `taskApi.update(...)`.
import { api, pathSegment, type ApiClient } from '../../foundation/api/client';
import { isOccurrenceId } from '../model/occurrence';
import type {
  InstanceRecord,
  Reminder,
  ReminderInput,
  Task,
  TaskDependency,
  TaskInput,
  TaskList,
  TaskPatch,
} from '../model/types';

/** `limit` is the size of each page asked for; the answer holds every page from `offset` on. */
export interface TaskListFilters {
  status?: string;
  taskState?: string;
  listId?: string;
  include?: string;
  limit?: number;
  offset?: number;
}

export interface PageOptions {
  limit?: number;
  offset?: number;
}

export const DEFAULT_LIMIT = 500;

/** Set by the service on a page that is not the last: the offset of the next one. */
export const NEXT_OFFSET_HEADER = 'X-Next-Offset';

export const INVALID_TASK_ID_MESSAGE = '无效的任务 ID';

/** One id as a path segment. Occurrence ids exist only in the page and are refused. */
export function idSegment(id: string): string {
  if (typeof id !== 'string' || id === '' || isOccurrenceId(id)) {
    throw new Error(`${INVALID_TASK_ID_MESSAGE}: ${String(id)}`);
  }
  return pathSegment(id);
}

function withQuery(path: string, pairs: [string, string | number | undefined | null][]): string {
  const query = pairs
    .filter(([, v]) => v !== undefined && v !== null && v !== '')
    .map(([k, v]) => `${encodeURIComponent(k)}=${encodeURIComponent(String(v))}`)
    .join('&');
  return query ? `${path}?${query}` : path;
}

export function taskListPath(filters: TaskListFilters = {}): string {
  return withQuery('/tasks', [
    ['status', filters.status],
    ['taskState', filters.taskState],
    ['listId', filters.listId],
    ['include', filters.include],
    ['limit', filters.limit ?? DEFAULT_LIMIT],
    ['offset', filters.offset ? filters.offset : undefined],
  ]);
}

export function trashPath(options: PageOptions = {}): string {
  return withQuery('/tasks/trash', [
    ['limit', options.limit ?? DEFAULT_LIMIT],
    ['offset', options.offset ? options.offset : undefined],
  ]);
}

/**
 * Every page of a list, from `offset` on. A page may hold fewer records than asked for
 * (the service also bounds a page by size), so the end is where the service names no
 * next offset. A page that fails fails the whole list: a part is never taken for all.
 */
async function allPages(client: ApiClient, pathAt: (offset: number) => string, offset = 0): Promise<Task[]> {
  const tasks: Task[] = [];
  const seen = new Set<string>();
  let at = offset;
  for (;;) {
    let next = Number.NaN;
    const page = await client.get<Task[]>(pathAt(at), {
      onHeaders: (headers) => {
        next = Number(headers.get(NEXT_OFFSET_HEADER) ?? Number.NaN);
      },
    });
    // An answer that is no list goes to the caller as it came, to be refused there.
    if (!Array.isArray(page)) return page;
    // A record moved between two pages by a change made meanwhile is kept once.
    for (const task of page) {
      if (seen.has(task.id)) continue;
      seen.add(task.id);
      tasks.push(task);
    }
    if (page.length === 0 || !Number.isSafeInteger(next) || next <= at) return tasks;
    at = next;
  }
}

const rangeQuery = (path: string, from?: string, to?: string) =>
  withQuery(path, [
    ['from', from],
    ['to', to],
  ]);

/** A key made when the change is made; the service applies a create sent again with it once. */
export interface CreateOptions {
  key?: string;
}

const keyed = (options?: CreateOptions) => (options?.key ? { idempotencyKey: options.key } : undefined);

export function createTaskApi(client: ApiClient) {
  const t = (id: string) => `/tasks/${idSegment(id)}`;
  return {
    list: async (filters: TaskListFilters = {}) =>
      allPages(client, (offset) => taskListPath({ ...filters, offset }), filters.offset),
    create: async (input: TaskInput, options?: CreateOptions) => client.post<Task>('/tasks', input, keyed(options)),
    update: async (id: string, patch: TaskPatch) => client.patch<unknown>(t(id), patch),
    remove: async (id: string) => client.del<unknown>(t(id)),
    listTrash: async (options: PageOptions = {}) =>
      allPages(client, (offset) => trashPath({ ...options, offset }), options.offset),
    restore: async (id: string) => client.post<Task>(`${t(id)}/restore`),
    permanentDelete: async (id: string) => client.del<unknown>(`${t(id)}/permanent`),
    getInstances: async (id: string, from?: string, to?: string) => client.get<unknown>(rangeQuery(`${t(id)}/instances`, from, to)),
    getHistory: async (id: string, from?: string, to?: string) =>
      client.get<InstanceRecord[]>(rangeQuery(`${t(id)}/history`, from, to)),
    completeInstance: async (id: string, scheduledDate: string) =>
      client.post<unknown>(`${t(id)}/complete-instance`, { scheduledDate }),
    skipInstance: async (id: string, scheduledDate: string) => client.post<unknown>(`${t(id)}/skip-instance`, { scheduledDate }),
    getReminders: async (id: string) => client.get<Reminder[]>(`${t(id)}/reminders`),
    createReminder: async (id: string, input: ReminderInput, options?: CreateOptions) =>
      client.post<Reminder>(`${t(id)}/reminders`, input, keyed(options)),
    deleteReminder: async (id: string, reminderId: string) =>
      client.del<unknown>(`${t(id)}/reminders/${pathSegment(reminderId)}`),
    getDependencies: async (id: string) => client.get<TaskDependency[]>(`${t(id)}/dependencies`),
    getBlockingTasks: async (id: string) => client.get<unknown>(`${t(id)}/blocking`),
    addDependency: async (id: string, dependsOnId: string, options?: CreateOptions) =>
      client.post<unknown>(`${t(id)}/dependencies`, { dependsOnId }, keyed(options)),
    removeDependency: async (id: string, dependencyId: string) =>
      client.del<unknown>(`${t(id)}/dependencies/${pathSegment(dependencyId)}`),
  };
}

export type TaskApi = ReturnType<typeof createTaskApi>;

export function createTaskListApi(client: ApiClient) {
  const l = (id: string) => `/task-lists/${pathSegment(id)}`;
  return {
    list: () => client.get<TaskList[]>('/task-lists'),
    create: (input: { name: string; color: string }, options?: CreateOptions) => client.post<TaskList>('/task-lists', input, keyed(options)),
    update: (id: string, patch: Partial<Omit<TaskList, 'id'>>) => client.patch<unknown>(l(id), patch),
    remove: (id: string) => client.del<unknown>(l(id)),
  };
}

export type TaskListApi = ReturnType<typeof createTaskListApi>;

export const taskApi: TaskApi = createTaskApi(api);
export const taskListApi: TaskListApi = createTaskListApi(api);

/** The same endpoints, never wrapped by the offline layer: for callers that must not get local answers. */
export const rawTaskApi: TaskApi = createTaskApi(api);
export const rawTaskListApi: TaskListApi = createTaskListApi(api);
