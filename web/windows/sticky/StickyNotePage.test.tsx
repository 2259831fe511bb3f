import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { Profiler } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { taskApi } from '../../tasks/api/taskApi';
import type { Task } from '../../tasks/model/types';
import { taskStoreKey, useTaskStore } from '../../tasks/store/taskStore';
import { installFakeBridge, removeFakeBridge } from '../../tasks/testing/fakeBridge';
import { iso, makeTask } from '../../tasks/testing/makeTask';
import { restoreEndpoints, stubEndpoints } from '../../tasks/testing/stubApi';
import { useDesktopStore } from '../desktop/desktopStore';
import { loadTasksFromStorage, StickyNotePage } from './StickyNotePage';
import { setTakenTask } from './takenTask';

// The note reads the entry of the account signed in to its window.
useTaskStore.bindAccount('me');
const TASK_STORE_KEY = taskStoreKey('me');

type Handler = (payload: unknown) => void;
let handlers: Map<string, Handler>;
let invoke: ReturnType<typeof vi.fn>;

function installIpc() {
  handlers = new Map();
  invoke = vi.fn(async () => 1);
  window.__QUILLET_IPC__ = {
    label: 'sticky-a',
    invoke,
    subscribe: (event: string, handler: Handler) => {
      handlers.set(event, handler);
      return () => handlers.delete(event);
    },
  };
}

function saveSnapshot(tasks: Task[]) {
  localStorage.setItem(TASK_STORE_KEY, JSON.stringify({ state: { tasks }, version: 0 }));
}

async function openNote(query: string) {
  window.history.replaceState(null, '', `#/sticky${query}`);
  render(<StickyNotePage />);
  await act(async () => undefined);
}

const emitted = (event: string) => invoke.mock.calls.filter(([cmd, args]) => cmd === 'plugin:event|emit' && args.event === event);

let bridge: ReturnType<typeof installFakeBridge>;

beforeEach(() => {
  localStorage.clear();
  stubEndpoints();
  installIpc();
  bridge = installFakeBridge();
  useTaskStore.setState({ tasks: [], syncError: null });
  useDesktopStore.setState({ stickyNotes: {} });
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});

afterEach(() => {
  cleanup();
  restoreEndpoints();
  removeFakeBridge();
  setTakenTask(null);
  delete window.__QUILLET_IPC__;
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe('finding the task', () => {
  it('without taskId says 任务不存在 and offers no button', async () => {
    await openNote('');
    expect(screen.getByText('任务不存在')).toBeTruthy();
    expect(screen.queryByText('关闭便签')).toBeNull();
  });

  it('a prepared note draws nothing and fetches nothing until it is handed its task, then draws that task', async () => {
    useTaskStore.setState({ tasks: [makeTask({ id: 'p1', title: '准备好的便签' })] });
    await openNote('?prepared=1');
    expect(screen.getByTestId('sticky-note').textContent).toBe('');
    expect(taskApi.list).not.toHaveBeenCalled();
    act(() => setTakenTask('p1'));
    expect(screen.getByTestId('sticky-title').textContent).toBe('准备好的便签');
  });

  it('an unknown task loads once and waits with a close button', async () => {
    await openNote('?taskId=ghost');
    expect(taskApi.list).toHaveBeenCalledTimes(1);
    expect(screen.getByText('任务数据加载中...')).toBeTruthy();
    fireEvent.click(screen.getByText('关闭便签'));
    expect(bridge.closeStickyWindow).toHaveBeenCalledWith('ghost');
    await act(async () => undefined);
    expect(taskApi.list).toHaveBeenCalledTimes(1);
  });

  it('an occurrence id finds nothing and is never sent', async () => {
    await openNote('?taskId=abc%233');
    expect(screen.getByText('任务数据加载中...')).toBeTruthy();
    expect(taskApi.update).not.toHaveBeenCalled();
  });

  it('the task store wins over a newer snapshot', async () => {
    saveSnapshot([makeTask({ id: 'a', title: '快照标题' })]);
    useTaskStore.setState({ tasks: [makeTask({ id: 'a', title: '存储标题' })] });
    await openNote('?taskId=a');
    expect(screen.getByTestId('sticky-title').textContent).toBe('存储标题');
  });

  it('falls back to the snapshot and takes up store-sync payloads', async () => {
    saveSnapshot([makeTask({ id: 'a', title: '快照标题', dueDate: iso(2025, 3, 5, 9, 5) })]);
    await openNote('?taskId=a');
    expect(screen.getByTestId('sticky-title').textContent).toBe('快照标题');
    expect(screen.getByText('3月5日 09:05')).toBeTruthy();
    expect(taskApi.list).not.toHaveBeenCalled();
    await act(async () => handlers.get('quillet:store-sync')!({ tasks: [makeTask({ id: 'a', title: '同步标题' })] }));
    expect(screen.getByTestId('sticky-title').textContent).toBe('同步标题');
  });

  it('keeps only the note\'s task and its subtasks of the saved entry', () => {
    saveSnapshot([makeTask({ id: 'a' }), makeTask({ id: 'b' }), makeTask({ id: 'c', parentId: 'a' }), makeTask({ id: 'd', parentId: 'b' })]);
    expect(loadTasksFromStorage('a').map((t) => t.id)).toEqual(['a', 'c']);
    expect(loadTasksFromStorage(null)).toEqual([]);
  });

  it('reads an unreadable snapshot as empty', () => {
    localStorage.setItem(TASK_STORE_KEY, '{not json');
    expect(loadTasksFromStorage('a')).toEqual([]);
    expect(console.error).toHaveBeenCalledWith('[StickyNotePage] loadTasksFromStorage failed:', expect.any(SyntaxError));
  });
});

describe('start and the window\'s record', () => {
  it.each([
    ['the task store holds tasks', true, 0],
    ['the task store is empty', false, 1],
  ])('reads the task-store entry at start only when needed (%s)', async (_case, storeHasTasks, reads) => {
    saveSnapshot([makeTask({ id: 'a', title: '快照标题' })]);
    if (storeHasTasks) useTaskStore.setState({ tasks: [makeTask({ id: 'a', title: '存储标题' })] });
    const getItem = vi.spyOn(Storage.prototype, 'getItem');
    await openNote('?taskId=a');
    expect(getItem.mock.calls.filter(([key]) => key === TASK_STORE_KEY)).toHaveLength(reads);
    expect(screen.getByTestId('sticky-title').textContent).toBe(storeHasTasks ? '存储标题' : '快照标题');
  });

  it.each([
    ['a note built hidden shows and focuses its window once drawn', '?taskId=a', false, ['show', 'set_focus']],
    ['a note whose window shows already leaves it as it is', '?taskId=a', true, []],
    ['a prepared note leaves showing to the native side', '?prepared=1', false, []],
  ])('%s', async (_case, query, windowVisible, calls) => {
    saveSnapshot([makeTask({ id: 'a', title: '快照标题' })]);
    invoke.mockImplementation(async (cmd: string) => (cmd === 'plugin:window|is_visible' ? windowVisible : 1));
    await openNote(query);
    await act(async () => undefined);
    const windowCalls = invoke.mock.calls
      .map(([cmd]) => String(cmd))
      .filter((cmd) => cmd.startsWith('plugin:window|') && cmd !== 'plugin:window|is_visible')
      .map((cmd) => cmd.slice('plugin:window|'.length));
    expect(windowCalls).toEqual(calls);
  });

  it('re-reads the entry every 30 s only while the task store is empty, and at once when it empties', async () => {
    saveSnapshot([makeTask({ id: 'a', title: '快照标题' })]);
    useTaskStore.setState({ tasks: [makeTask({ id: 'a', title: '存储标题' })] });
    vi.useFakeTimers();
    await openNote('?taskId=a');
    const getItem = vi.spyOn(Storage.prototype, 'getItem');
    const reads = () => getItem.mock.calls.filter(([key]) => key === TASK_STORE_KEY).length;
    await act(async () => vi.advanceTimersByTime(60_000));
    expect(reads()).toBe(0);
    saveSnapshot([makeTask({ id: 'a', title: '新快照' })]);
    act(() => useTaskStore.setState({ tasks: [] }));
    expect(reads()).toBe(1);
    expect(screen.getByTestId('sticky-title').textContent).toBe('新快照');
    await act(async () => vi.advanceTimersByTime(30_000));
    expect(reads()).toBe(2);
  });

  it('does not redraw when its window is moved or resized', async () => {
    useTaskStore.setState({ tasks: [makeTask({ id: 'a' })] });
    useDesktopStore.setState({ stickyNotes: { a: { color: '#DBEAFE', alwaysOnTop: true } } });
    let commits = 0;
    window.history.replaceState(null, '', '#/sticky?taskId=a');
    render(
      <Profiler id="note" onRender={() => void commits++}>
        <StickyNotePage />
      </Profiler>,
    );
    await act(async () => undefined);
    const before = commits;
    act(() => {
      useDesktopStore.getState().setStickyPosition('a', { x: 5, y: 6 });
      useDesktopStore.getState().setStickySize('a', { width: 300, height: 240 });
    });
    expect(commits).toBe(before);
    act(() => useDesktopStore.getState().setStickyColor('a', '#DCFCE7'));
    expect(commits).toBeGreaterThan(before);
  });

  it.each(['constructor', '__proto__', 'toString'])('a task id %j reads no inherited record', async (id) => {
    useTaskStore.setState({ tasks: [makeTask({ id })] });
    await openNote(`?taskId=${id}`);
    expect(screen.getByTestId('sticky-note').style.backgroundColor).toBe('rgb(254, 249, 195)');
    expect(screen.getByTitle('置顶中（点击取消）')).toBeTruthy();
    expect(bridge.setStickyAlwaysOnTop).not.toHaveBeenCalled();
  });
});

describe('editing', () => {
  beforeEach(() => {
    useTaskStore.setState({ tasks: [makeTask({ id: 'a', title: '旧标题', description: '旧描述' })] });
  });

  it.each([
    ['   ', '旧标题', false],
    ['旧标题', '旧标题', false],
    ['  新标题 ', '新标题', true],
  ])('title entry %j saves %j', async (entry, shown, saved) => {
    await openNote('?taskId=a');
    fireEvent.click(screen.getByTestId('sticky-title'));
    fireEvent.change(screen.getByTestId('sticky-title-input'), { target: { value: entry } });
    fireEvent.keyDown(screen.getByTestId('sticky-title-input'), { key: 'Enter' });
    await act(async () => undefined);
    expect(screen.getByTestId('sticky-title').textContent).toBe(shown);
    expect(vi.mocked(taskApi.update).mock.calls).toEqual(saved ? [['a', { title: '新标题' }]] : []);
    // A saved change makes the other windows (the board) reload.
    expect(emitted('quillet:store-changed')).toHaveLength(saved ? 1 : 0);
  });

  it('Escape drops the title entry', async () => {
    await openNote('?taskId=a');
    fireEvent.click(screen.getByTestId('sticky-title'));
    fireEvent.change(screen.getByTestId('sticky-title-input'), { target: { value: '不要' } });
    fireEvent.keyDown(screen.getByTestId('sticky-title-input'), { key: 'Escape' });
    expect(screen.getByTestId('sticky-title').textContent).toBe('旧标题');
    expect(taskApi.update).not.toHaveBeenCalled();
  });

  it.each([
    ['Escape', 'sticky-title', 'sticky-title-input', 0],
    ['Enter', 'sticky-title', 'sticky-title-input', 1],
    ['Escape', 'sticky-description', 'sticky-description-input', 0],
  ])('a blur that comes with %s on %s saves nothing more', async (key, shown, field, saves) => {
    await openNote('?taskId=a');
    fireEvent.click(screen.getByTestId(shown));
    const input = screen.getByTestId(field);
    fireEvent.change(input, { target: { value: '新内容' } });
    await act(async () => {
      fireEvent.keyDown(input, { key });
      fireEvent.blur(input);
    });
    expect(taskApi.update).toHaveBeenCalledTimes(saves);
  });

  it('a refused title keeps the field open', async () => {
    vi.mocked(taskApi.update).mockRejectedValueOnce(new Error('标题非法'));
    await openNote('?taskId=a');
    fireEvent.click(screen.getByTestId('sticky-title'));
    fireEvent.change(screen.getByTestId('sticky-title-input'), { target: { value: '坏' } });
    fireEvent.keyDown(screen.getByTestId('sticky-title-input'), { key: 'Enter' });
    await act(async () => undefined);
    expect(screen.getByTestId('sticky-title-input')).toBeTruthy();
    expect(useTaskStore.getState().syncError).toBe('标题非法');
    expect(emitted('quillet:store-changed')).toEqual([]);
  });

  it('clearing the description saves null', async () => {
    await openNote('?taskId=a');
    fireEvent.click(screen.getByTestId('sticky-description'));
    fireEvent.change(screen.getByTestId('sticky-description-input'), { target: { value: '  ' } });
    fireEvent.blur(screen.getByTestId('sticky-description-input'));
    await act(async () => undefined);
    expect(taskApi.update).toHaveBeenCalledWith('a', { description: null });
    expect(screen.getByTestId('sticky-description').textContent).toBe('点击添加描述...');
  });

  it('subtasks start closed and tick through the store', async () => {
    useTaskStore.setState({
      tasks: [makeTask({ id: 'a' }), makeTask({ id: 's1', title: '子一', parentId: 'a' }), makeTask({ id: 's2', title: '子二', parentId: 'a', taskState: 'done' })],
    });
    await openNote('?taskId=a');
    expect(screen.queryByText('子一')).toBeNull();
    fireEvent.click(screen.getByText('子任务 (2)'));
    fireEvent.click(screen.getByRole('checkbox', { name: '子一' }));
    fireEvent.click(screen.getByRole('checkbox', { name: '子二' }));
    await act(async () => undefined);
    expect(vi.mocked(taskApi.update).mock.calls).toEqual([
      ['s1', { taskState: 'done' }],
      ['s2', { taskState: 'todo' }],
    ]);
  });

  it('shows no subtask button without subtasks', async () => {
    await openNote('?taskId=a');
    expect(screen.queryByText(/子任务/)).toBeNull();
  });
});

describe('toolbar', () => {
  beforeEach(() => {
    useTaskStore.setState({ tasks: [makeTask({ id: 'a' })] });
  });

  it('a record saying not on top is applied once and the pin reads 置顶', async () => {
    useDesktopStore.setState({ stickyNotes: { a: { color: '#DBEAFE', alwaysOnTop: false } } });
    await openNote('?taskId=a');
    expect(bridge.setStickyAlwaysOnTop).toHaveBeenCalledTimes(1);
    expect(bridge.setStickyAlwaysOnTop).toHaveBeenCalledWith('a', false);
    expect(screen.getByTestId('sticky-note').style.backgroundColor).toBe('rgb(219, 234, 254)');
    fireEvent.click(screen.getByTitle('置顶'));
    expect(useDesktopStore.getState().stickyNotes.a.alwaysOnTop).toBe(true);
    expect(bridge.setStickyAlwaysOnTop).toHaveBeenLastCalledWith('a', true);
    expect(screen.getByTitle('置顶中（点击取消）')).toBeTruthy();
  });

  it('picks a colour from the palette', async () => {
    useDesktopStore.setState({ stickyNotes: { a: { color: '#FEF9C3', alwaysOnTop: true } } });
    await openNote('?taskId=a');
    fireEvent.click(screen.getByTitle('换底色'));
    fireEvent.click(screen.getByTitle('浅绿'));
    expect(useDesktopStore.getState().stickyNotes.a.color).toBe('#DCFCE7');
    expect(screen.queryByTitle('浅绿')).toBeNull();
  });

  it.each([
    ['todo', 'done'],
    // Completed in another window meanwhile: it stays completed.
    ['done', 'done'],
  ] as const)('完成任务 on a %s task makes it %s, tells the other windows and then closes', async (from, to) => {
    useTaskStore.setState({ tasks: [makeTask({ id: 'a', taskState: from })] });
    await openNote('?taskId=a');
    vi.useFakeTimers();
    fireEvent.click(screen.getByTitle('完成任务'));
    await vi.advanceTimersByTimeAsync(0);
    expect(taskApi.update).toHaveBeenCalledWith('a', { taskState: to });
    expect(useTaskStore.getState().tasks[0].taskState).toBe(to);
    expect(emitted('quillet:store-changed')).toEqual([['plugin:event|emit', { event: 'quillet:store-changed', payload: {} }]]);
    expect(bridge.closeStickyWindow).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(300);
    expect(bridge.closeStickyWindow).toHaveBeenCalledWith('a');
  });

  it('完成任务 refused by the service keeps the note open and shows the error', async () => {
    vi.mocked(taskApi.update).mockRejectedValueOnce(new Error('任务已被删除'));
    await openNote('?taskId=a');
    vi.useFakeTimers();
    fireEvent.click(screen.getByTitle('完成任务'));
    await vi.advanceTimersByTimeAsync(1000);
    expect(bridge.closeStickyWindow).not.toHaveBeenCalled();
    expect(emitted('quillet:store-changed')).toEqual([]);
    expect(useTaskStore.getState().syncError).toBe('任务已被删除');
  });

  it('完成任务 refused and then tried again sends the same change and closes the note', async () => {
    vi.mocked(taskApi.update).mockRejectedValueOnce(new Error('服务维护中'));
    await openNote('?taskId=a');
    vi.useFakeTimers();
    fireEvent.click(screen.getByTitle('完成任务'));
    await vi.advanceTimersByTimeAsync(0);
    expect(useTaskStore.getState().tasks[0]).toMatchObject({ taskState: 'todo', completedAt: null });
    fireEvent.click(screen.getByTitle('完成任务'));
    await vi.advanceTimersByTimeAsync(300);
    expect(vi.mocked(taskApi.update).mock.calls).toEqual([
      ['a', { taskState: 'done' }],
      ['a', { taskState: 'done' }],
    ]);
    expect(bridge.closeStickyWindow).toHaveBeenCalledWith('a');
  });

  it('撕下便签 closes the note and removes its record', async () => {
    useDesktopStore.setState({ stickyNotes: { a: { color: '#FEF9C3', alwaysOnTop: true } } });
    await openNote('?taskId=a');
    fireEvent.click(screen.getByTitle('撕下便签'));
    expect(bridge.closeStickyWindow).toHaveBeenCalledWith('a');
    expect(useDesktopStore.getState().stickyNotes).toEqual({});
  });
});
