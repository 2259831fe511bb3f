import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { taskApi } from '../api/taskApi';
import type { Task } from '../model/types';
import { useTaskStore } from '../store/taskStore';
import { installFakeBridge, removeFakeBridge } from '../testing/fakeBridge';
import { local, makeTask } from '../testing/makeTask';
import { restoreEndpoints, stubEndpoints } from '../testing/stubApi';
import { setStorageProblem } from '../../foundation/storage';
import { QuickCapture } from './QuickCapture';

// Wednesday 2025-03-05, 10:00.
const NOW = local(2025, 3, 5, 10);

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date', 'setTimeout', 'clearTimeout'] });
  vi.setSystemTime(NOW);
  stubEndpoints();
  vi.mocked(taskApi.create).mockImplementation(async (input) => makeTask({ ...(input as Partial<Task>), id: 'new1' }));
  useTaskStore.setState({ tasks: [], currentListId: null, isCreateModalOpen: false, isEditModalOpen: false });
});

afterEach(() => {
  cleanup();
  restoreEndpoints();
  removeFakeBridge();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

const input = () => screen.getByTestId('quick-capture-input') as HTMLInputElement;

function openWithSlash() {
  fireEvent.keyDown(window, { key: '/' });
}

async function submit(text: string) {
  fireEvent.change(input(), { target: { value: text } });
  fireEvent.keyDown(input(), { key: 'Enter' });
  await act(async () => undefined);
}

describe('QuickCapture', () => {
  it('opens on "/" and on the round button, but not from a text field or while the editor is open', () => {
    render(
      <>
        <input data-testid="other" />
        <QuickCapture />
      </>,
    );
    fireEvent.keyDown(screen.getByTestId('other'), { key: '/' });
    expect(screen.queryByTestId('quick-capture')).toBeNull();
    openWithSlash();
    expect(screen.getByPlaceholderText('输入任务描述，例如：明天下午3点开会')).toBeTruthy();
    fireEvent.keyDown(input(), { key: 'Escape' });
    expect(screen.queryByTestId('quick-capture')).toBeNull();
    fireEvent.click(screen.getByTitle('快速创建任务 (/)'));
    expect(screen.getByTestId('quick-capture')).toBeTruthy();
    act(() => useTaskStore.setState({ isEditModalOpen: true }));
    expect(screen.queryByTestId('quick-capture')).toBeNull();
    expect(screen.queryByTitle('快速创建任务 (/)')).toBeNull();
    openWithSlash();
    expect(screen.queryByTestId('quick-capture')).toBeNull();
  });

  it.each([
    ['the input', () => input()],
    ['the sticky check box', () => screen.getByLabelText('同时创建便签窗口')],
    ['the page', () => document.body],
  ])('Escape closes the overlay with the focus on %s', (_case, target) => {
    installFakeBridge();
    render(<QuickCapture />);
    openWithSlash();
    fireEvent.keyDown(target(), { key: 'Escape' });
    expect(screen.queryByTestId('quick-capture')).toBeNull();
  });

  it('previews the parsed phrase', () => {
    render(<QuickCapture />);
    openWithSlash();
    fireEvent.change(input(), { target: { value: '每天下午3点跑步' } });
    const preview = screen.getByTestId('quick-capture-preview');
    expect(preview.textContent).toContain('跑步');
    expect(preview.textContent).toContain('3月6日 15:00');
    expect(preview.textContent).toContain('🔄 重复');
    fireEvent.change(input(), { target: { value: '买牛奶' } });
    expect(screen.queryByTestId('quick-capture-preview')).toBeNull();
  });

  it('明天下午3点开会 creates 开会 tomorrow at 15:00 and closes 1.5 s later', async () => {
    render(<QuickCapture />);
    openWithSlash();
    await submit('明天下午3点开会');
    expect(taskApi.create).toHaveBeenCalledWith({
      title: '开会',
      startDate: local(2025, 3, 6, 15).toISOString(),
      importance: 'medium',
      taskState: 'todo',
      isPinned: false,
    });
    expect(screen.getByTestId('quick-capture-feedback').textContent).toBe('✓ 已创建「开会」');
    expect(input().value).toBe('');
    expect(useTaskStore.getState().tasks.map((t) => t.title)).toEqual(['开会']);
    act(() => vi.advanceTimersByTime(1500));
    expect(screen.queryByTestId('quick-capture')).toBeNull();
  });

  it('text typed after Enter stays: while the task is being created and after, the box does not close on its own', async () => {
    let answer!: (task: Task) => void;
    vi.mocked(taskApi.create).mockImplementationOnce(() => new Promise<Task>((resolve) => (answer = resolve)));
    render(<QuickCapture />);
    openWithSlash();
    await submit('买菜');
    fireEvent.change(input(), { target: { value: '买' } });
    await act(async () => answer(makeTask({ title: '买菜', id: 'new1' })));
    expect(input().value).toBe('买');
    await submit('买菜');
    fireEvent.change(input(), { target: { value: '还有' } });
    act(() => vi.advanceTimersByTime(5000));
    expect(input().value).toBe('还有');
  });

  it('saves a recurring phrase with its rule and a plain line without a date', async () => {
    render(<QuickCapture />);
    openWithSlash();
    await submit('每周周一开周会');
    expect(vi.mocked(taskApi.create).mock.calls[0][0]).toMatchObject({ title: '开周会', recurrenceRule: { freq: 'weekly', interval: 1 } });
    await submit('买牛奶');
    expect(vi.mocked(taskApi.create).mock.calls[1][0]).toEqual({ title: '买牛奶', startDate: null, importance: 'medium', taskState: 'todo', isPinned: false });
  });

  it('a deadline phrase previews and saves the deadline, with no start', async () => {
    render(<QuickCapture />);
    openWithSlash();
    fireEvent.change(input(), { target: { value: '周五前提交周报' } });
    expect(screen.getByTestId('quick-capture-preview').textContent).toContain('截止 3月7日 18:00');
    await submit('周五前提交周报');
    expect(vi.mocked(taskApi.create).mock.calls[0][0]).toMatchObject({
      title: '提交周报',
      startDate: null,
      dueDate: local(2025, 3, 7, 18).toISOString(),
    });
  });

  it('in a list view puts the task into that list, so it stays in view', async () => {
    useTaskStore.setState({ currentListId: 'L1' });
    render(<QuickCapture />);
    openWithSlash();
    await submit('明天下午3点开会');
    expect(vi.mocked(taskApi.create).mock.calls[0][0]).toMatchObject({ title: '开会', listId: 'L1' });
    expect(useTaskStore.getState().getKanbanColumnTasks('tomorrow').map((t) => t.title)).toEqual(['开会']);
  });

  it('keeps the text and shows the error when the service refuses', async () => {
    vi.mocked(taskApi.create).mockRejectedValueOnce(new Error('标题过长'));
    render(<QuickCapture />);
    openWithSlash();
    await submit('写报告');
    expect(screen.getByTestId('quick-capture-feedback').textContent).toBe('❌ 标题过长');
    expect(input().value).toBe('写报告');
    fireEvent.change(input(), { target: { value: '写报告2' } });
    expect(screen.queryByTestId('quick-capture-feedback')).toBeNull();
  });

  it('ignores a blank line', async () => {
    render(<QuickCapture />);
    openWithSlash();
    await submit('   ');
    expect(taskApi.create).not.toHaveBeenCalled();
  });

  it('offers the sticky box when the bridge can open notes, and opens one for the new task', async () => {
    render(<QuickCapture />);
    openWithSlash();
    expect(screen.queryByText('同时创建便签窗口')).toBeNull();
    fireEvent.keyDown(input(), { key: 'Escape' });

    const bridge = installFakeBridge();
    openWithSlash();
    const box = screen.getByLabelText('同时创建便签窗口') as HTMLInputElement;
    expect(box.checked).toBe(false);
    fireEvent.click(box);
    await submit('明天交报告');
    expect(bridge.createStickyWindow).toHaveBeenCalledWith('new1');
    expect(screen.getByTestId('quick-capture-feedback').textContent).toBe('✓ 已创建「交报告」并生成便签');
    expect((screen.getByLabelText('同时创建便签窗口') as HTMLInputElement).checked).toBe(false);
  });

  it('says so, and no success, when the data folder cannot take the task; the line stays', async () => {
    setStorageProblem('岚笺无法保存数据：磁盘已满');
    try {
      const bridge = installFakeBridge();
      render(<QuickCapture />);
      openWithSlash();
      fireEvent.click(screen.getByLabelText('同时创建便签窗口'));
      await submit('明天交报告');
      expect(screen.getByTestId('quick-capture-feedback').textContent).toBe('❌ 岚笺无法保存数据：磁盘已满');
      expect(bridge.createStickyWindow).not.toHaveBeenCalled();
      expect(input().value).toBe('明天交报告');
    } finally {
      setStorageProblem(null);
    }
  });
});
