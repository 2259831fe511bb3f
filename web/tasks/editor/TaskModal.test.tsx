import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { MemoryRouter } from 'react-router-dom';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { taskApi } from '../api/taskApi';
import type { InstanceRecord, Task, TaskDependency } from '../model/types';
import { useTaskStore } from '../store/taskStore';
import { installFakeBridge, removeFakeBridge } from '../testing/fakeBridge';
import { iso, makeTask } from '../testing/makeTask';
import { restoreEndpoints, stubEndpoints } from '../testing/stubApi';
import { TaskModalPage } from './TaskModalPage';
import { dependencyCandidates } from './sections/DependencyPicker';
import { parentCandidates } from './sections/ParentTaskPicker';

let invoke: ReturnType<typeof vi.fn>;
let bridge: ReturnType<typeof installFakeBridge>;

const emitted = (event: string) => invoke.mock.calls.filter(([cmd, args]) => cmd === 'plugin:event|emit' && args.event === event);
const mocked = <K extends keyof typeof taskApi>(key: K) => taskApi[key] as unknown as ReturnType<typeof vi.fn>;

async function openEditor(query: string, tasks: Task[] = []) {
  useTaskStore.setState({ tasks, lists: [] });
  render(
    <MemoryRouter initialEntries={[`/task-modal${query}`]} future={{ v7_startTransition: true, v7_relativeSplatPath: true }}>
      <TaskModalPage />
    </MemoryRouter>,
  );
  await shownFrame();
}

/** The form's first frame has passed, and what it asked for then is answered. */
async function shownFrame() {
  await act(() => new Promise<void>((done) => requestAnimationFrame(() => setTimeout(done, 0))));
  await act(async () => undefined);
}

function deferred<T>() {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

const titleInput = () => screen.getByTestId('task-title-input') as HTMLInputElement;
const saveButton = () => screen.getByTestId('task-modal-save') as HTMLButtonElement;

beforeEach(() => {
  localStorage.clear();
  stubEndpoints();
  invoke = vi.fn(async () => 1);
  window.__QUILLET_IPC__ = { label: 'task-modal', invoke, subscribe: () => () => undefined };
  bridge = installFakeBridge();
  useTaskStore.setState({ tasks: [], lists: [], syncError: null, selectedTaskId: null, isEditModalOpen: true, isCreateModalOpen: false });
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});

afterEach(() => {
  cleanup();
  restoreEndpoints();
  removeFakeBridge();
  delete window.__QUILLET_IPC__;
  vi.restoreAllMocks();
});

describe('closing', () => {
  it.each([
    ['取消', () => fireEvent.click(screen.getByText('取消'))],
    ['Esc', () => fireEvent.keyDown(window, { key: 'Escape' })],
  ])('%s resets the flag, raises quillet:store-changed and closes the window', async (_name, act_) => {
    await openEditor('?mode=edit&taskId=a', [makeTask({ id: 'a', title: '写周报' })]);
    act_();
    expect(useTaskStore.getState().isEditModalOpen).toBe(false);
    expect(emitted('quillet:store-changed')).toHaveLength(1);
    expect(bridge.closeTaskModalWindow).toHaveBeenCalledTimes(1);
  });
});

describe('edit mode', () => {
  it('fills the form from the task and its reminders', async () => {
    mocked('getReminders').mockResolvedValue([{ id: 'r1', taskId: 'a', type: 'before_due', offsetMinutes: 30 }]);
    await openEditor('?mode=edit&taskId=a', [makeTask({ id: 'a', title: '写周报', tags: ['工作'] })]);
    expect(titleInput().value).toBe('写周报');
    expect(screen.getByText('工作')).toBeTruthy();
    expect(screen.getAllByTestId('reminder-row')).toHaveLength(1);
    expect((screen.getByLabelText('提前分钟数') as HTMLInputElement).value).toBe('30');
    expect(screen.getByTestId('task-modal').dataset.ready).toBe('true');
  });

  it('a task the store does not hold reloads the store, then shows 任务不存在 and cannot be saved', async () => {
    await openEditor('?mode=edit&taskId=ghost', [makeTask({ id: 'a' })]);
    expect(taskApi.list).toHaveBeenCalledTimes(1);
    expect(screen.getByText('任务不存在')).toBeTruthy();
    expect(saveButton().disabled).toBe(true);
    fireEvent.click(saveButton());
    expect(taskApi.create).not.toHaveBeenCalled();
  });

  it('Enter in the title saves the title as typed, date phrase included', async () => {
    await openEditor('?mode=edit&taskId=a', [makeTask({ id: 'a', title: '周五前提交报告' })]);
    fireEvent.change(titleInput(), { target: { value: '每天喝水' } });
    fireEvent.keyDown(titleInput(), { key: 'Enter' });
    await act(async () => undefined);
    expect(taskApi.update).toHaveBeenCalledWith('a', expect.objectContaining({ title: '每天喝水' }));
    expect(bridge.closeTaskModalWindow).toHaveBeenCalled();
  });

  it('a save sends only the fields changed in the editor; what another window changed meanwhile stays', async () => {
    await openEditor('?mode=edit&taskId=a', [makeTask({ id: 'a', title: '写周报', description: '旧' })]);
    // The note completes the task while the editor is open.
    act(() => useTaskStore.setState({ tasks: [makeTask({ id: 'a', title: '写周报', description: '旧', taskState: 'done' })] }));
    fireEvent.change(screen.getByPlaceholderText('添加描述（支持 Markdown）...'), { target: { value: '新的描述' } });
    fireEvent.click(saveButton());
    await act(async () => undefined);
    expect(mocked('update').mock.calls).toEqual([['a', { description: '新的描述' }]]);
    expect(useTaskStore.getState().tasks[0].taskState).toBe('done');
  });

  it('a save with nothing changed sends nothing and closes', async () => {
    await openEditor('?mode=edit&taskId=a', [makeTask({ id: 'a', title: '写周报' })]);
    fireEvent.click(saveButton());
    await act(async () => undefined);
    expect(mocked('update')).not.toHaveBeenCalled();
    expect(bridge.closeTaskModalWindow).toHaveBeenCalled();
  });

  it('a refused save shows the message and keeps the editor open', async () => {
    mocked('update').mockRejectedValue(new Error('服务暂时不可用'));
    await openEditor('?mode=edit&taskId=a', [makeTask({ id: 'a', title: '写周报' })]);
    fireEvent.change(titleInput(), { target: { value: '写月报' } });
    fireEvent.click(saveButton());
    await act(async () => undefined);
    expect(screen.getByTestId('task-modal-error').textContent).toBe('服务暂时不可用');
    expect(bridge.closeTaskModalWindow).not.toHaveBeenCalled();
  });

  it('an answer for a task the editor has left is dropped', async () => {
    const first = deferred<TaskDependency[]>();
    mocked('getDependencies').mockImplementation((id: string) =>
      id === 'a' ? first.promise : Promise.resolve([{ id: 'd2', dependsOnId: 'x', dependsOn: { title: '乙的依赖', taskState: 'todo' } }]),
    );
    await openEditor('?mode=edit&taskId=a', [makeTask({ id: 'a', title: '甲' }), makeTask({ id: 'b', title: '乙', parentId: 'a' })]);
    fireEvent.click(screen.getByTitle('点击查看子任务详情'));
    await shownFrame();
    expect(screen.getByTestId('task-path').textContent).toBe('📁甲/乙');
    await act(async () => first.resolve([{ id: 'd1', dependsOnId: 'y', dependsOn: { title: '甲的依赖', taskState: 'todo' } }]));
    expect(screen.queryByText('甲的依赖')).toBeNull();
    expect(screen.getByText('乙的依赖')).toBeTruthy();
  });

  it('shows text from the service and the user as text', async () => {
    const markup = '<img src=x onerror="window.__hit=1">';
    await openEditor('?mode=edit&taskId=a', [makeTask({ id: 'a', title: markup }), makeTask({ id: 'b', title: markup, parentId: 'a' })]);
    expect(screen.getByTitle('点击查看子任务详情').textContent).toBe(markup);
    expect(document.querySelector('img')).toBeNull();
  });
});

describe('sections', () => {
  it('subtasks: count, progress, tick and add act at once', async () => {
    const task = makeTask({ id: 'a', title: '甲', dueDate: iso(2025, 3, 5, 18), listId: 'L1' });
    await openEditor('?mode=edit&taskId=a', [task, makeTask({ id: 'b', parentId: 'a', taskState: 'done' }), makeTask({ id: 'c', parentId: 'a' })]);
    const section = screen.getByTestId('subtask-section');
    expect(section.textContent).toContain('子任务 (2)');
    expect(section.textContent).toContain('1/2 完成');
    expect((screen.getByTestId('subtask-progress') as HTMLElement).style.width).toBe('50%');

    fireEvent.click(within(section).getAllByRole('checkbox')[1]);
    expect(taskApi.update).toHaveBeenCalledWith('c', { taskState: 'done' });

    mocked('create').mockResolvedValue(makeTask({ id: 'd', title: '子三', parentId: 'a' }));
    const input = screen.getByPlaceholderText('添加子任务...');
    fireEvent.change(input, { target: { value: ' 子三 ' } });
    fireEvent.keyDown(input, { key: 'Enter' });
    await act(async () => undefined);
    expect(taskApi.create).toHaveBeenCalledWith(
      expect.objectContaining({ title: '子三', parentId: 'a', dueDate: task.dueDate, listId: 'L1', order: 2, taskState: 'todo' }),
    );
    expect((input as HTMLInputElement).value).toBe('');
  });

  it('a done task offers no subtask input', async () => {
    await openEditor('?mode=edit&taskId=a', [makeTask({ id: 'a', taskState: 'done' })]);
    expect(screen.queryByPlaceholderText('添加子任务...')).toBeNull();
  });

  it('a failed subtask add goes to the error bar', async () => {
    mocked('create').mockRejectedValue(new Error(''));
    await openEditor('?mode=edit&taskId=a', [makeTask({ id: 'a' })]);
    const input = screen.getByPlaceholderText('添加子任务...');
    fireEvent.change(input, { target: { value: '子一' } });
    fireEvent.click(within(screen.getByTestId('subtask-section')).getByText('添加'));
    await act(async () => undefined);
    expect(screen.getByTestId('task-modal-error').textContent).toBe('创建任务失败');
  });

  it('history: 40 records show 28 cells, the newest first, and the count over all', async () => {
    const records: InstanceRecord[] = Array.from({ length: 40 }, (_, i) => ({
      scheduledDate: iso(2025, 1, 1 + i, 9),
      completedAt: i % 2 ? iso(2025, 1, 1 + i, 10) : null,
      skipped: i === 38,
    }));
    mocked('getHistory').mockResolvedValue(records);
    await openEditor('?mode=edit&taskId=a', [makeTask({ id: 'a', startDate: iso(2025, 1, 1, 9), dueDate: iso(2025, 1, 1, 10), recurrenceRule: { freq: 'daily', interval: 1 } })]);
    await act(async () => undefined);
    const cells = screen.getAllByTestId('history-cell');
    expect(cells).toHaveLength(28);
    expect(cells[0].title).toBe('2025/2/9 ✓ 已完成');
    expect(cells[1].title).toBe('2025/2/8 — 已跳过');
    expect(cells[2].title).toBe('2025/2/7 ✓ 已完成');
    expect(cells[3].title).toBe('2025/2/6 ✗ 未完成');
    expect(screen.getByTestId('completion-history').textContent).toContain('20/40 完成');
  });

  it('parent candidates leave out the task and its direct subtasks only', () => {
    const tasks = [
      makeTask({ id: 'a' }),
      makeTask({ id: 'child', parentId: 'a' }),
      makeTask({ id: 'grandchild', parentId: 'child' }),
      makeTask({ id: 'done', taskState: 'done' }),
    ];
    expect(parentCandidates(tasks, 'a').map((t) => t.id)).toEqual(['grandchild', 'done']);
  });

  it('dependency candidates: open tasks not yet depended on whose title holds the text', () => {
    const tasks = [
      makeTask({ id: 'a', title: '报告' }),
      makeTask({ id: 'b', title: '报告初稿' }),
      makeTask({ id: 'c', title: '报告数据', taskState: 'done' }),
      makeTask({ id: 'd', title: '报告图表', taskState: 'cancelled' }),
      makeTask({ id: 'e', title: '报告审阅' }),
      makeTask({ id: 'f', title: '其他' }),
    ];
    const deps = [{ id: 'x', dependsOnId: 'e', dependsOn: { title: '报告审阅', taskState: 'todo' as const } }];
    expect(dependencyCandidates(tasks, 'a', deps, '报告').map((t) => t.id)).toEqual(['b']);
    expect(dependencyCandidates(tasks, 'a', deps, '  ')).toEqual([]);
  });
});

describe('create mode', () => {
  it('a title with a date phrase shows the hint, fills the times and saves the title without it', async () => {
    useTaskStore.setState({ isCreateModalOpen: true, isEditModalOpen: false });
    mocked('create').mockImplementation(async (input: Partial<Task>) => makeTask({ ...input, id: 'n1' }));
    await openEditor('?mode=create');
    fireEvent.change(titleInput(), { target: { value: '明天下午3点开会' } });
    const tomorrow = new Date();
    tomorrow.setDate(tomorrow.getDate() + 1);
    tomorrow.setHours(15, 0, 0, 0);
    const day = `${tomorrow.getFullYear()}-${String(tomorrow.getMonth() + 1).padStart(2, '0')}-${String(tomorrow.getDate()).padStart(2, '0')}`;
    expect(screen.getByTestId('time-hint').textContent).toBe(`识别到时间：${day} 15:00`);
    fireEvent.keyDown(titleInput(), { key: 'Enter' });
    await act(async () => undefined);
    const due = new Date(tomorrow.getTime() + 3_600_000);
    expect(taskApi.create).toHaveBeenCalledWith(
      expect.objectContaining({ title: '开会', startDate: tomorrow.toISOString(), dueDate: due.toISOString(), duration: 60, taskState: 'todo' }),
    );
    expect(useTaskStore.getState().isCreateModalOpen).toBe(false);
    expect(bridge.closeTaskModalWindow).toHaveBeenCalledTimes(1);
  });

  it('refused checks show together and focus the first field in error', async () => {
    await openEditor('?mode=create&defaultDue=' + encodeURIComponent(iso(2025, 3, 5, 23)));
    fireEvent.change(screen.getByLabelText('重复'), { target: { value: 'daily' } });
    fireEvent.click(screen.getByText('3小时'));
    fireEvent.click(saveButton());
    await act(async () => undefined);
    expect(screen.getByText('任务标题不能为空')).toBeTruthy();
    expect(screen.getByText('跨天任务不能按天重复')).toBeTruthy();
    expect(document.activeElement).toBe(titleInput());
    expect(taskApi.create).not.toHaveBeenCalled();
  });
});
