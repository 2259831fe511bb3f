import { describe, expect, it, vi } from 'vitest';
import { ApiError } from '../../foundation/api/client';
import type { TaskApi } from '../api/taskApi';
import type { Task } from '../model/types';
import { makeTask } from '../testing/makeTask';
import { CARRIED_FIELDS, readExtras, uploadInput, writeExtras } from './guestCarry';

const weekly = makeTask({
  id: 'g1',
  title: '每周例会',
  description: '带上周报',
  startDate: '2025-03-03T01:00:00.000Z',
  dueDate: '2025-03-03T02:00:00.000Z',
  duration: 60,
  allDay: false,
  importance: 'high',
  taskState: 'in_progress',
  recurrenceRule: { freq: 'weekly', interval: 1, byweekday: [0] },
  recurrenceEnd: '2025-12-31T00:00:00.000Z',
  recurrenceCount: 40,
  countdownType: 'days',
  countdownEnabled: true,
  checklist: [{ id: 'c', text: '订会议室', checked: true, order: 0 }],
  progress: 30,
  isPinned: true,
  tags: ['工作', '周会'],
  order: 7,
  parentId: 'g0',
  listId: 'gL',
  completedAt: null,
  aiGenerated: true,
  aiMetadata: { model: 'x' },
  source: 'ai',
});

describe('a guest\'s task as a new task of the account', () => {
  it.each(CARRIED_FIELDS.filter((field) => weekly[field] !== null).map((field) => [field]))('carries %s', (field) => {
    expect(uploadInput(weekly, 'L', 'P')[field]).toEqual(weekly[field]);
  });

  it.each([
    ['the title', 'title', '每周例会'],
    ['the account\'s list', 'listId', 'L'],
    ['the account\'s parent', 'parentId', 'P'],
    ['a completion time', 'completedAt', '2025-03-01T00:00:00.000Z'],
  ] as const)('gives %s', (_case, field, value) => {
    const task = { ...weekly, completedAt: '2025-03-01T00:00:00.000Z', taskState: 'done' } as Task;
    expect(uploadInput(task, 'L', 'P')[field]).toBe(value);
  });

  it('leaves out what the guest left empty, and never its ids, owner or dates of record', () => {
    const input = uploadInput(makeTask({ id: 'g2', title: '空', checklist: null, description: null, recurrenceRule: null }), null, null);
    expect(Object.keys(input).sort()).toEqual(
      ['title', 'listId', 'parentId', 'allDay', 'importance', 'taskState', 'countdownEnabled', 'progress', 'isPinned', 'tags', 'order', 'aiGenerated'].sort(),
    );
    for (const field of ['id', 'userId', 'createdAt', 'updatedAt', 'deletedAt']) expect(input).not.toHaveProperty(field);
  });
});

function accountApi(existingReminders: { type: string; offsetMinutes: number }[] = []) {
  const mocks = {
    getReminders: vi.fn(async () => existingReminders),
    createReminder: vi.fn(async (..._args: unknown[]) => ({})),
    addDependency: vi.fn(async (..._args: unknown[]) => ({})),
    completeInstance: vi.fn(async (..._args: unknown[]) => ({})),
    skipInstance: vi.fn(async (..._args: unknown[]) => ({})),
  };
  return { ...mocks, api: mocks as unknown as TaskApi };
}

function guestApi(failure?: unknown) {
  const answer = <T,>(value: T) => vi.fn(async () => {
    if (failure) throw failure;
    return value;
  });
  return {
    getReminders: answer([{ id: 'r', taskId: 'g1', type: 'before_start', offsetMinutes: 15, channel: 'in_app' }]),
    getDependencies: answer([{ id: 'd', dependsOnId: 'g0', dependsOn: { title: '前置', taskState: 'todo' } }]),
    getHistory: answer([
      { scheduledDate: '2025-02-24T01:00:00.000Z', completedAt: '2025-02-24T02:00:00.000Z', skipped: false },
      { scheduledDate: '2025-02-17T01:00:00.000Z', completedAt: null, skipped: true },
    ]),
  } as unknown as TaskApi;
}

describe('what the guest\'s account keeps beside a task', () => {
  it('reminders, dependencies on the tasks\' new ids and the history reach the account', async () => {
    const extras = await readExtras(guestApi(), weekly, [{ type: 'at_start', offsetMinutes: 0 }]);
    const account = accountApi();
    await writeExtras(account.api, 'n1', extras, (id) => (id === 'g0' ? 'n0' : null));
    expect(account.createReminder.mock.calls).toEqual([
      ['n1', { type: 'before_start', offsetMinutes: 15, channel: 'in_app' }],
      ['n1', { type: 'at_start', offsetMinutes: 0 }],
    ]);
    expect(account.addDependency.mock.calls).toEqual([['n1', 'n0']]);
    expect(account.completeInstance.mock.calls).toEqual([['n1', '2025-02-24T01:00:00.000Z']]);
    expect(account.skipInstance.mock.calls).toEqual([['n1', '2025-02-17T01:00:00.000Z']]);
  });

  it('a second attempt adds no reminder or dependency twice', async () => {
    const extras = await readExtras(guestApi(), weekly);
    const account = accountApi([{ type: 'before_start', offsetMinutes: 15 }]);
    account.addDependency.mockRejectedValue(new ApiError('该依赖已存在', 409, 409));
    await writeExtras(account.api, 'n1', extras, () => 'n0');
    expect(account.createReminder).not.toHaveBeenCalled();
  });

  it.each([
    ['a task made offline (the guest\'s account has none)', makeTask({ id: 'l1', userId: 'offline', recurrenceRule: null }), undefined],
    ['a guest whose session ended', weekly, new ApiError('登录已过期，请重新登录', 401, 401)],
    ['a task the guest\'s account no longer has', weekly, new ApiError('任务不存在', 404, 404)],
  ])('%s carries only its offline reminders', async (_case, task, failure) => {
    const queued = [{ type: 'before_due' as const, offsetMinutes: 30 }];
    expect(await readExtras(guestApi(failure), task, queued)).toEqual({ reminders: queued, dependsOn: [], history: [] });
  });

  it('a guest account out of reach fails the attempt, so it is made again later', async () => {
    await expect(readExtras(guestApi(new Error('Network error: Connection refused')), weekly)).rejects.toThrow('Network error');
  });
});
