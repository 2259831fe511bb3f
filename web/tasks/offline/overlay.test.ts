import { describe, expect, it } from 'vitest';
import { makeTask } from '../testing/makeTask';
import type { TaskList } from '../model/types';
import { overlayPending } from './overlay';
import type { PendingOperation } from './queueStore';

const op = (method: PendingOperation['method'], path: string, fields: Partial<PendingOperation> = {}): PendingOperation => ({
  method,
  path,
  id: `${method}${path}`,
  retryCount: 0,
  createdAt: Date.UTC(2030, 0, 1),
  ...fields,
});
const list = (id: string): TaskList => ({ id, name: id, color: '#3B82F6', order: 1, userId: 'u', createdAt: '' });

describe('waiting changes laid over the service\'s answer', () => {
  const service = { tasks: [makeTask({ id: 'a', title: 'A', order: 1 }), makeTask({ id: 'b', title: 'B', order: 2 })], lists: [list('L')] };

  it.each([
    ['a queued create shows its local record', [op('POST', '/tasks', { localId: 'new', body: { title: '新任务', order: 3 } })],
      (d: typeof service) => {
        expect(d.tasks.map((t) => t.id)).toEqual(['a', 'b', 'new']);
        expect(d.tasks[2]).toMatchObject({ title: '新任务', userId: 'offline' });
      }],
    ['a queued completion stays completed, with its time', [op('PATCH', '/tasks/a', { body: { taskState: 'done' } })],
      (d: typeof service) => expect(d.tasks[0]).toMatchObject({ taskState: 'done', completedAt: '2030-01-01T00:00:00.000Z' })],
    ['a queued deletion stays deleted', [op('DELETE', '/tasks/b')], (d: typeof service) => expect(d.tasks.map((t) => t.id)).toEqual(['a'])],
    ['a change to a task created offline applies to its local record', [
      op('POST', '/tasks', { localId: 'n', body: { title: '离线' } }), op('PATCH', '/tasks/n', { body: { title: '改过' } })],
      (d: typeof service) => expect(d.tasks.find((t) => t.id === 'n')?.title).toBe('改过')],
    ['a queued list create and a list deletion', [op('POST', '/task-lists', { localId: 'L2', body: { name: '新清单' } }), op('DELETE', '/task-lists/L')],
      (d: typeof service) => expect(d.lists.map((l) => [l.id, l.name])).toEqual([['L2', '新清单']])],
    ['an entry given up on stays laid over until it is retried or dropped', [
      op('DELETE', '/tasks/a', { retryCount: 3, failure: '任务不存在' }), op('POST', '/tasks', { localId: 'n', retryCount: 3, body: { title: '被拒' } })],
      (d: typeof service) => expect(d.tasks.map((t) => t.id)).toEqual(['b', 'n'])],
    ['a create the answer already holds is not shown twice', [op('POST', '/tasks', { localId: 'a', body: { title: 'A' } })],
      (d: typeof service) => expect(d).toBe(service)],
  ] as [string, PendingOperation[], (d: typeof service) => void][])('%s', (_case, ops, check) => {
    check(overlayPending(service, ops));
  });
});
