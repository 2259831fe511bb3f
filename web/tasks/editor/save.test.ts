import { describe, expect, it, vi } from 'vitest';
import type { Reminder, ReminderInput } from '../model/types';
import { makeTask } from '../testing/makeTask';
import { createForm, editForm, type ReminderDraft, type TaskForm } from './form';
import { newProgress, saveTask, type SaveDeps } from './save';

function fakeService() {
  let seq = 0;
  const reminders: Reminder[] = [];
  const refuse = new Set<number>();
  const deps = {
    addTask: vi.fn(async (input: { title: string }) => makeTask({ id: `new${++seq}`, title: input.title })),
    updateTask: vi.fn(async () => undefined),
    createReminder: vi.fn(async (taskId: string, input: ReminderInput) => {
      if (refuse.has(input.offsetMinutes)) throw new Error('提前分钟数超出范围');
      const r: Reminder = { id: `r${++seq}`, taskId, ...input, channel: 'in_app', isActive: true, triggeredAt: null, createdAt: '' };
      reminders.push(r);
      return r;
    }),
    deleteReminder: vi.fn(async (_taskId: string, id: string) => {
      reminders.splice(reminders.findIndex((r) => r.id === id), 1);
    }),
  } satisfies SaveDeps;
  return { deps, reminders, refuse };
}

const drafts = (...offsets: number[]): ReminderDraft[] => offsets.map((o) => ({ type: 'before_start', offset: String(o) }));

describe('saving a new task', () => {
  it('a refused reminder then a second save: one task, only the missing reminder is sent again', async () => {
    const { deps, reminders, refuse } = fakeService();
    const form: TaskForm = { ...createForm({}), title: '开会', reminders: drafts(15, 999999) };
    const progress = newProgress([]);
    refuse.add(999999);
    await expect(saveTask({ mode: 'create', form, order: 0 }, progress, deps)).rejects.toThrow('提前分钟数超出范围');
    expect(progress.createdId).toBe('new1');

    refuse.clear();
    const fixed = { ...form, reminders: drafts(15, 30) };
    await saveTask({ mode: 'create', form: fixed, order: 0 }, progress, deps);
    expect(deps.addTask).toHaveBeenCalledTimes(1);
    // The task's fields did not change: no update, only the reminder.
    expect(deps.updateTask).not.toHaveBeenCalled();
    expect(reminders.map((r) => r.offsetMinutes)).toEqual([15, 30]);
    expect(deps.createReminder).toHaveBeenCalledTimes(3);
  });

  it('a second save with a changed field updates the created task', async () => {
    const { deps } = fakeService();
    const progress = newProgress([]);
    const form: TaskForm = { ...createForm({}), title: '开会' };
    await saveTask({ mode: 'create', form, order: 0 }, progress, deps);
    await saveTask({ mode: 'create', form: { ...form, importance: 'high' }, order: 0 }, progress, deps);
    expect(deps.addTask).toHaveBeenCalledTimes(1);
    expect(deps.updateTask).toHaveBeenCalledWith('new1', expect.objectContaining({ importance: 'high', title: '开会' }));
  });
});

describe('saving an edited task', () => {
  const stored = (): Reminder[] => [
    { id: 'fired', taskId: 't', type: 'before_start', offsetMinutes: 15, channel: 'in_app', isActive: true, triggeredAt: '2025-01-01T00:00:00.000Z', createdAt: '' },
  ];

  it.each([
    ['an unrelated edit leaves a fired reminder alone', [15], [], []],
    ['a removed reminder is deleted', [], [], ['fired']],
    ['an added reminder is created beside it', [15, 60], [60], []],
  ] as const)('%s', async (_name, wanted, created, deleted) => {
    const { deps } = fakeService();
    const task = makeTask({ id: 't', title: '周五前提交报告' });
    const form = { ...editForm(task), description: '附上数据', reminders: drafts(...wanted) };
    await saveTask({ mode: 'edit', form, task, order: 0 }, newProgress(stored()), deps);
    expect(deps.updateTask).toHaveBeenCalledWith('t', expect.objectContaining({ title: '周五前提交报告', description: '附上数据' }));
    expect(deps.createReminder.mock.calls.map(([, input]) => input.offsetMinutes)).toEqual(created);
    expect(deps.deleteReminder.mock.calls.map(([, id]) => id)).toEqual(deleted);
  });

  it('reminders that failed to load are not touched', async () => {
    const { deps } = fakeService();
    const task = makeTask({ id: 't' });
    await saveTask({ mode: 'edit', form: { ...editForm(task), reminders: [] }, task, order: 0 }, newProgress(null), deps);
    expect(deps.createReminder).not.toHaveBeenCalled();
    expect(deps.deleteReminder).not.toHaveBeenCalled();
    expect(deps.addTask).not.toHaveBeenCalled();
  });

  it('an edit without its task never creates one', async () => {
    const { deps } = fakeService();
    await expect(saveTask({ mode: 'edit', form: { ...createForm({}), title: 'x' }, order: 0 }, newProgress(), deps)).rejects.toThrow('任务不存在');
    expect(deps.addTask).not.toHaveBeenCalled();
  });
});
