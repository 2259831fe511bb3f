import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { taskApi } from '../api/taskApi';
import { iso, makeTask } from '../testing/makeTask';
import { restoreEndpoints, stubEndpoints } from '../testing/stubApi';
import type { Task } from '../model/types';
import { TaskInstanceModal, type TaskInstanceModalProps } from './TaskInstanceModal';
import { lightOnlyControls } from '../../foundation/testing/darkTheme';

function open(task: Task, props: Partial<TaskInstanceModalProps> = {}) {
  const handlers = {
    onClose: vi.fn(),
    onEditPlan: vi.fn(),
    onComplete: vi.fn(),
    onSkip: vi.fn(),
    onDeletePlan: vi.fn(),
  };
  render(<TaskInstanceModal task={task} completed={false} overdue={false} {...handlers} {...props} />);
  return handlers;
}

const weekly = { freq: 'weekly', interval: 1 };

beforeEach(() => {
  stubEndpoints();
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});
afterEach(() => {
  cleanup();
  restoreEndpoints();
  vi.restoreAllMocks();
});

describe('TaskInstanceModal', () => {
  it('has no control that stays light in the dark theme, its confirmations included', () => {
    open(makeTask({ id: 'r#2', title: '周会', recurrenceRule: weekly }));
    expect(lightOnlyControls(document.body)).toEqual([]);
    fireEvent.click(screen.getByRole('button', { name: '删除整个计划' }));
    expect(lightOnlyControls(document.body)).toEqual([]);
  });

  it('shows the occurrence with its rule, dates, importance and description', () => {
    open(makeTask({ id: 'r#2', title: '周会', startDate: iso(2025, 3, 5, 9), dueDate: iso(2025, 3, 5, 10), importance: 'high', description: '第一行\n第二行', recurrenceRule: weekly }));
    expect(screen.getByText('周期任务详情')).toBeTruthy();
    expect(screen.getByText('每周重复')).toBeTruthy();
    expect(screen.getByText('3月5日 09:00')).toBeTruthy();
    expect(screen.getByText('3月5日 10:00')).toBeTruthy();
    expect(screen.getByText('高')).toBeTruthy();
    expect(screen.getByText('描述').nextElementSibling?.textContent).toBe('第一行\n第二行');
  });

  it('a completed occurrence shows 已完成 and no completion button', () => {
    open(makeTask({ dueDate: iso(2025, 3, 5, 10), recurrenceRule: weekly }), { completed: true });
    expect(screen.getByText('已完成')).toBeTruthy();
    expect(screen.queryByText('✓ 完成本周期')).toBeNull();
  });

  it('an overdue occurrence offers only 关闭', () => {
    const h = open(makeTask({ dueDate: iso(2025, 3, 5, 10), recurrenceRule: weekly }), { overdue: true });
    expect(screen.queryByText('编辑重复计划')).toBeNull();
    fireEvent.click(screen.getByText('关闭'));
    expect(h.onClose).toHaveBeenCalled();
  });

  it('completes an occurrence that has only a start date with that start', async () => {
    const h = open(makeTask({ id: 'base#4', startDate: iso(2025, 3, 5, 9), recurrenceRule: { freq: 'daily' } }));
    fireEvent.click(screen.getByText('✓ 完成本周期'));
    await act(async () => undefined);
    expect(taskApi.completeInstance).toHaveBeenCalledWith('base', iso(2025, 3, 5, 9));
    expect(h.onComplete).toHaveBeenCalled();
  });

  it('sends nothing for an occurrence without a date', async () => {
    const h = open(makeTask({ recurrenceRule: { freq: 'daily' } }));
    fireEvent.click(screen.getByText('✓ 完成本周期'));
    await act(async () => undefined);
    expect(taskApi.completeInstance).not.toHaveBeenCalled();
    expect(h.onComplete).not.toHaveBeenCalled();
  });

  it('a failed completion leaves the dialog open and the button usable again', async () => {
    let reject!: (e: unknown) => void;
    vi.mocked(taskApi.completeInstance).mockImplementationOnce(() => new Promise((_, r) => (reject = r)));
    const h = open(makeTask({ dueDate: iso(2025, 3, 5, 10), recurrenceRule: weekly }));
    fireEvent.click(screen.getByText('✓ 完成本周期'));
    expect((screen.getByText('标记中...').closest('button') as HTMLButtonElement).disabled).toBe(true);
    await act(async () => reject(new Error('服务错误')));
    expect(h.onComplete).not.toHaveBeenCalled();
    expect(console.error).toHaveBeenCalledWith('[TaskInstanceModal] complete instance failed:', expect.any(Error));
    expect((screen.getByText('✓ 完成本周期').closest('button') as HTMLButtonElement).disabled).toBe(false);
  });

  it.each([
    [iso(2025, 3, 5, 10), null, '确定仅删除3月5日这一期任务？'],
    [null, iso(2025, 12, 31, 23), '确定仅删除12月31日这一期任务？'],
    [null, null, '确定仅删除本期这一期任务？'],
  ])('asks before skipping (due %s, start %s)', (dueDate, startDate, message) => {
    const h = open(makeTask({ dueDate, startDate, recurrenceRule: weekly }));
    fireEvent.click(screen.getByText('删除本期'));
    expect(screen.getByText('删除本期任务')).toBeTruthy();
    expect(screen.getByText(message)).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: '确定' }));
    expect(h.onSkip).toHaveBeenCalledTimes(1);
  });

  it('asks before deleting the plan; cancelling does nothing', () => {
    const h = open(makeTask({ dueDate: iso(2025, 3, 5, 10), recurrenceRule: weekly }));
    fireEvent.click(screen.getByText('删除整个计划'));
    expect(screen.getByText('确定删除整个重复计划？已完成的实例保留，已固化的实体任务不受影响。')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: '取消' }));
    expect(h.onDeletePlan).not.toHaveBeenCalled();
    fireEvent.click(screen.getByText('删除整个计划'));
    fireEvent.click(screen.getByRole('button', { name: '确定' }));
    expect(h.onDeletePlan).toHaveBeenCalledTimes(1);
  });

  it('Esc closes the dialog; with a confirmation open, only the confirmation', () => {
    const h = open(makeTask({ dueDate: iso(2025, 3, 5, 10), recurrenceRule: weekly }));
    fireEvent.click(screen.getByText('删除整个计划'));
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(h.onClose).not.toHaveBeenCalled();
    expect(screen.queryByText('确定删除整个重复计划？已完成的实例保留，已固化的实体任务不受影响。')).toBeNull();
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(h.onClose).toHaveBeenCalledTimes(1);
  });

  it('edits the plan', () => {
    const h = open(makeTask({ dueDate: iso(2025, 3, 5, 10), recurrenceRule: weekly }));
    fireEvent.click(screen.getByText('编辑重复计划'));
    expect(h.onEditPlan).toHaveBeenCalled();
  });
});
