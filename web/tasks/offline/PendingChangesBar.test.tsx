import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { makeTask } from '../testing/makeTask';
import { useTaskStore } from '../store/taskStore';
import { changeLabel, type KnownNames } from './changeLabel';
import * as offlineQueue from './offlineQueue';
import { PendingChangesBar } from './PendingChangesBar';
import { MAX_RETRIES, useQueueStore, type PendingOperation } from './queueStore';

const entry = (id: string, fields: Partial<PendingOperation> = {}): PendingOperation => ({
  method: 'PATCH',
  path: '/tasks/a',
  body: { title: id },
  id,
  retryCount: 0,
  createdAt: 1,
  ...fields,
});
const failed = (id: string, fields: Partial<PendingOperation> = {}) => entry(id, { retryCount: MAX_RETRIES, failure: '参数错误', ...fields });

beforeEach(() => {
  localStorage.clear();
  useQueueStore.bindAccount('acct-bar');
  useTaskStore.setState({ tasks: [makeTask({ id: 'a', title: '写周报' })], trashedTasks: [], lists: [] });
});
afterEach(() => {
  cleanup();
  useQueueStore.setState({ pendingOperations: [] });
  vi.restoreAllMocks();
});

describe('the pending-changes bar', () => {
  it('shows only the count while changes wait', () => {
    useQueueStore.setState({ pendingOperations: [entry('1'), entry('2')] });
    render(<PendingChangesBar />);
    expect(screen.getByTestId('pending-changes').textContent).toBe('2 项更改等待同步');
  });

  it('lists the failed changes with their refusal, newest three, and offers to retry or drop them', async () => {
    useQueueStore.setState({
      pendingOperations: [
        entry('w'),
        failed('f1', { method: 'POST', path: '/tasks', body: { title: '买牛奶' }, localId: 'L' }),
        failed('f2', { body: { taskState: 'done' }, failure: '任务不存在' }),
        failed('f3', { method: 'DELETE', body: undefined }),
        failed('f4', { method: 'POST', path: '/task-lists', body: { name: '工作' }, failure: '清单名称重复' }),
      ],
    });
    const retry = vi.spyOn(offlineQueue, 'retryGivenUp').mockImplementation(() => undefined);
    const discard = vi.spyOn(offlineQueue, 'discardGivenUp').mockResolvedValue();
    render(<PendingChangesBar />);
    expect(screen.getByText('1 项更改等待同步 · 4 项更改未能同步')).toBeTruthy();
    expect(Array.from(screen.getByTestId('failed-changes').children).map((li) => li.textContent)).toEqual([
      '另有 1 项……',
      '完成任务「写周报」：任务不存在',
      '删除任务「写周报」：参数错误',
      '新建清单「工作」：清单名称重复',
    ]);
    fireEvent.click(screen.getByText('重试'));
    expect(retry).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByText('放弃'));
    expect(discard).not.toHaveBeenCalled();
    await act(async () => fireEvent.click(screen.getByText('放弃更改')));
    expect(discard).toHaveBeenCalledTimes(1);
  });
});

describe('changeLabel', () => {
  const names: KnownNames = { taskTitle: (id) => (id === 'a b' ? '写周报' : undefined), listName: (id) => (id === 'L' ? '工作' : undefined) };
  it.each([
    ['a new task', { method: 'POST', path: '/tasks', body: { title: '买牛奶' } }, '新建任务「买牛奶」'],
    ['a new task without a title', { method: 'POST', path: '/tasks', body: {} }, '新建一项任务'],
    ['a completion', { method: 'PATCH', path: '/tasks/a%20b', body: { taskState: 'done' } }, '完成任务「写周报」'],
    ['an edit of a task no longer known', { method: 'PATCH', path: '/tasks/gone', body: { title: 'x' } }, '修改一项任务'],
    ['a deletion', { method: 'DELETE', path: '/tasks/a%20b' }, '删除任务「写周报」'],
    ['a restore', { method: 'POST', path: '/tasks/a%20b/restore' }, '恢复任务「写周报」'],
    ['a permanent deletion', { method: 'DELETE', path: '/tasks/a%20b/permanent' }, '永久删除任务「写周报」'],
    ['a new reminder', { method: 'POST', path: '/tasks/a%20b/reminders', body: {} }, '添加任务「写周报」的提醒'],
    ['a removed reminder', { method: 'DELETE', path: '/tasks/a%20b/reminders/r1' }, '删除任务「写周报」的提醒'],
    ['a new list', { method: 'POST', path: '/task-lists', body: { name: '家务' } }, '新建清单「家务」'],
    ['a removed list', { method: 'DELETE', path: '/task-lists/L' }, '删除清单「工作」'],
    ['anything else, as sent', { method: 'PATCH', path: '/task-lists/L' }, 'PATCH /task-lists/L'],
  ] as [string, Pick<PendingOperation, 'method' | 'path' | 'body'>, string][])('%s', (_case, op, label) => {
    expect(changeLabel(op, names)).toBe(label);
  });
});
