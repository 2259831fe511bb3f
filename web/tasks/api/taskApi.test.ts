import { describe, expect, it } from 'vitest';
import { ApiClient } from '../../foundation/api/client';
import { createStorage } from '../../foundation/storage';
import type { Task } from '../model/types';
import { createTaskApi, createTaskListApi, taskListPath, trashPath, type TaskListFilters } from './taskApi';

function recordingClient() {
  const sent: { method: string; url: string; body?: unknown }[] = [];
  const client = new ApiClient({
    baseURL: 'http://svc',
    tokenStorage: createStorage('test'),
    transport: async (url, init) => {
      sent.push({ method: String(init.method), url, body: init.body ? JSON.parse(String(init.body)) : undefined });
      return new Response(JSON.stringify({ code: 200, message: 'ok', data: [] }), { status: 200 });
    },
  });
  return { sent, taskApi: createTaskApi(client), taskListApi: createTaskListApi(client) };
}

describe('taskApi.list query', () => {
  it.each<[TaskListFilters | undefined, string]>([
    [undefined, '/tasks?limit=500'],
    [{}, '/tasks?limit=500'],
    [{ listId: 'L1', offset: 0 }, '/tasks?listId=L1&limit=500'],
    [{ offset: 20, limit: 10 }, '/tasks?limit=10&offset=20'],
    [{ include: 'subtasks', status: 'open', taskState: 'todo', listId: 'L 1&x' }, '/tasks?status=open&taskState=todo&listId=L%201%26x&include=subtasks&limit=500'],
  ])('%j -> %s', (filters, path) => {
    expect(taskListPath(filters)).toBe(path);
  });

  it('asks the service with that query', async () => {
    const { sent, taskApi } = recordingClient();
    await taskApi.list();
    expect(sent).toEqual([{ method: 'GET', url: 'http://svc/api/v1/tasks?limit=500', body: undefined }]);
  });

  it('builds the trash query the same way', () => {
    expect(trashPath()).toBe('/tasks/trash?limit=500');
    expect(trashPath({ offset: 0 })).toBe('/tasks/trash?limit=500');
    expect(trashPath({ limit: 50, offset: 100 })).toBe('/tasks/trash?limit=50&offset=100');
  });
});

describe('lists longer than one page', () => {
  const task = (id: string) => ({ id, title: id }) as Task;
  // A page: its records, and the next offset the service names (none on the last page).
  type Page = [ids: string[], next?: number];

  function pagingClient(pages: Record<number, Page | 'fail'>) {
    const asked: string[] = [];
    const client = new ApiClient({
      baseURL: 'http://svc',
      tokenStorage: createStorage('test'),
      transport: async (url) => {
        const path = url.replace('http://svc/api/v1', '');
        asked.push(path);
        const page = pages[Number(new URL(url).searchParams.get('offset') ?? 0)];
        if (page === 'fail') return new Response(JSON.stringify({ code: 500, message: '服务器内部错误' }), { status: 500 });
        const [ids, next] = page ?? [[]];
        const headers = next === undefined ? undefined : { 'X-Next-Offset': String(next) };
        return new Response(JSON.stringify({ code: 200, message: 'ok', data: ids.map(task) }), { status: 200, headers });
      },
    });
    return { asked, taskApi: createTaskApi(client) };
  }

  it.each<[string, Record<number, Page>, string[], string[]]>([
    ['one short page', { 0: [['a', 'b']] }, ['a', 'b'], ['?limit=500']],
    ['an empty list', { 0: [[]] }, [], ['?limit=500']],
    [
      'pages cut by size before the limit, then the last',
      { 0: [['a', 'b'], 2], 2: [['c'], 3], 3: [['d']] },
      ['a', 'b', 'c', 'd'],
      ['?limit=500', '?limit=500&offset=2', '?limit=500&offset=3'],
    ],
    [
      'a record moved onto the next page by a change meanwhile is kept once',
      { 0: [['a', 'b'], 2], 2: [['b', 'c']] },
      ['a', 'b', 'c'],
      ['?limit=500', '?limit=500&offset=2'],
    ],
    ['a next offset that does not move on ends the list', { 0: [['a'], 0] }, ['a'], ['?limit=500']],
    ['a next offset that is no number ends the list', { 0: [['a'], Number.NaN] }, ['a'], ['?limit=500']],
  ])('%s', async (_name, pages, ids, queries) => {
    const tasks = pagingClient(pages);
    expect((await tasks.taskApi.list()).map((t) => t.id)).toEqual(ids);
    expect(tasks.asked).toEqual(queries.map((q) => `/tasks${q}`));
    const trash = pagingClient(pages);
    expect((await trash.taskApi.listTrash()).map((t) => t.id)).toEqual(ids);
    expect(trash.asked).toEqual(queries.map((q) => `/tasks/trash${q}`));
  });

  it('pages with the filters, from the offset given, in pages of the limit given', async () => {
    const { asked, taskApi } = pagingClient({ 10: [['a'], 11], 11: [['b']] });
    const got = await taskApi.list({ listId: 'L1', limit: 1, offset: 10 });
    expect(got.map((t) => t.id)).toEqual(['a', 'b']);
    expect(asked).toEqual(['/tasks?listId=L1&limit=1&offset=10', '/tasks?listId=L1&limit=1&offset=11']);
  });

  it('a failed page fails the whole list, never giving a part for all', async () => {
    const { taskApi } = pagingClient({ 0: [['a'], 1], 1: 'fail' });
    await expect(taskApi.list()).rejects.toThrow('服务器内部错误');
    await expect(taskApi.listTrash()).rejects.toThrow('服务器内部错误');
  });
});

describe('task ids in request paths', () => {
  it.each([
    ['abc', '/tasks/abc'],
    ['a/b', '/tasks/a%2Fb'],
    ['../users/me', '/tasks/..%2Fusers%2Fme'],
    ['x?y=1', '/tasks/x%3Fy%3D1'],
  ])('%s is one encoded segment', async (id, path) => {
    const { sent, taskApi } = recordingClient();
    await taskApi.update(id, { title: 'n' });
    expect(sent[0]).toEqual({ method: 'PATCH', url: `http://svc/api/v1${path}`, body: { title: 'n' } });
  });

  it.each(['abc#3', 'abc#P2', '#', ''])('occurrence or empty id %j is never sent', async (id) => {
    const { sent, taskApi } = recordingClient();
    await expect(taskApi.update(id, { title: 'x' })).rejects.toThrow('无效的任务 ID');
    await expect(taskApi.remove(id)).rejects.toThrow('无效的任务 ID');
    await expect(taskApi.completeInstance(id, '2025-01-01T00:00:00.000Z')).rejects.toThrow('无效的任务 ID');
    expect(sent).toEqual([]);
  });

  it('encodes the second id of nested paths and list ids', async () => {
    const { sent, taskApi, taskListApi } = recordingClient();
    await taskApi.deleteReminder('t1', 'r/1');
    await taskApi.removeDependency('t1', 'd?1');
    await taskListApi.remove('L/2');
    expect(sent.map((s) => `${s.method} ${s.url.replace('http://svc/api/v1', '')}`)).toEqual([
      'DELETE /tasks/t1/reminders/r%2F1',
      'DELETE /tasks/t1/dependencies/d%3F1',
      'DELETE /task-lists/L%2F2',
    ]);
  });

  it('adds "from" and "to" to the history query only when given', async () => {
    const { sent, taskApi } = recordingClient();
    await taskApi.getHistory('t1');
    await taskApi.getHistory('t1', '2025-01-01', '2025-02-01');
    await taskApi.skipInstance('t1', '2025-01-05T01:00:00.000Z');
    expect(sent.map((s) => s.url.replace('http://svc/api/v1', ''))).toEqual([
      '/tasks/t1/history',
      '/tasks/t1/history?from=2025-01-01&to=2025-02-01',
      '/tasks/t1/skip-instance',
    ]);
    expect(sent[2].body).toEqual({ scheduledDate: '2025-01-05T01:00:00.000Z' });
  });
});
