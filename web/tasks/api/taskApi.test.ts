import { describe, expect, it } from 'vitest';
import { ApiClient } from '../../foundation/api/client';
import { createStorage } from '../../foundation/storage';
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
