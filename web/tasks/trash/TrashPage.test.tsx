import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { taskApi } from '../api/taskApi';
import { useTaskStore } from '../store/taskStore';
import { makeTask } from '../testing/makeTask';
import { restoreEndpoints, stubEndpoints } from '../testing/stubApi';
import { deletedAtText, TrashPage } from './TrashPage';

const trashed = makeTask({ id: 'x', title: '旧任务', deletedAt: '2025-03-05T02:30:00.000Z', order: 5 });
const undated = makeTask({ id: 'y', title: '没有删除时间', deletedAt: null });

beforeEach(() => {
  stubEndpoints();
  useTaskStore.setState({ tasks: [], trashedTasks: [], syncError: null });
});

afterEach(() => {
  cleanup();
  restoreEndpoints();
  vi.restoreAllMocks();
});

describe('TrashPage', () => {
  it('loads the trash each time it is shown and lists what the service holds', async () => {
    vi.mocked(taskApi.listTrash).mockResolvedValue([trashed, undated]);
    const first = render(<TrashPage />);
    await act(async () => undefined);
    expect(screen.getAllByTestId('trash-item').map((e) => e.getAttribute('data-task-id'))).toEqual(['x', 'y']);
    expect(screen.getByText('删除于 2025/3/5 10:30:00')).toBeTruthy();
    expect(screen.getByText('删除于 未知时间')).toBeTruthy();
    first.unmount();
    vi.mocked(taskApi.listTrash).mockResolvedValue([]);
    render(<TrashPage />);
    await act(async () => undefined);
    expect(taskApi.listTrash).toHaveBeenCalledTimes(2);
    expect(screen.getByText('回收站是空的')).toBeTruthy();
  });

  it('恢复 removes the row at once and puts the service\'s task back among the tasks', async () => {
    vi.mocked(taskApi.listTrash).mockResolvedValue([trashed]);
    let answer!: (t: unknown) => void;
    vi.mocked(taskApi.restore).mockImplementation(() => new Promise((r) => (answer = r)) as never);
    render(<TrashPage />);
    await act(async () => undefined);
    fireEvent.click(screen.getByText('恢复'));
    expect(screen.queryByTestId('trash-item')).toBeNull();
    await act(async () => answer({ ...trashed, deletedAt: null }));
    expect(useTaskStore.getState().tasks.map((t) => [t.id, t.deletedAt])).toEqual([['x', null]]);
  });

  it('彻底删除 asks first, naming the task; 取消 keeps it; a confirmed delete that the service refuses shows in the sync banner', async () => {
    vi.mocked(taskApi.listTrash).mockResolvedValue([trashed]);
    vi.mocked(taskApi.permanentDelete).mockRejectedValue(new Error('服务器错误'));
    render(<TrashPage />);
    await act(async () => undefined);
    fireEvent.click(screen.getByText('彻底删除'));
    expect(screen.getByText('确定彻底删除「旧任务」吗？删除后无法恢复。')).toBeTruthy();
    fireEvent.click(screen.getByText('取消'));
    expect(taskApi.permanentDelete).not.toHaveBeenCalled();
    expect(screen.getAllByTestId('trash-item')).toHaveLength(1);

    fireEvent.click(screen.getByText('彻底删除'));
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(taskApi.permanentDelete).not.toHaveBeenCalled();

    fireEvent.click(screen.getByText('彻底删除'));
    const dialog = screen.getByRole('dialog');
    fireEvent.click(Array.from(dialog.querySelectorAll('button')).find((b) => b.textContent === '彻底删除')!);
    await act(async () => undefined);
    expect(taskApi.permanentDelete).toHaveBeenCalledWith('x');
    expect(screen.queryByTestId('trash-item')).toBeNull();
    expect(useTaskStore.getState().syncError).toBe('服务器错误');
  });

  it('an unreadable deletedAt counts as unknown', () => {
    expect(deletedAtText('not a date')).toBe('删除于 未知时间');
  });
});
