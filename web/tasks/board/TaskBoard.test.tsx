import { act, cleanup, createEvent, fireEvent, render, screen, within } from '@testing-library/react';
import { Profiler } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { taskApi } from '../api/taskApi';
import type { InstanceRecord, Task } from '../model/types';
import { useTaskStore } from '../store/taskStore';
import { forgetKnownMarks } from '../occurrence/useOccurrenceMarks';
import { installFakeBridge, removeFakeBridge } from '../testing/fakeBridge';
import { iso, local, makeTask } from '../testing/makeTask';
import { restoreEndpoints, stubEndpoints } from '../testing/stubApi';
import { setStickyRecords } from '../../foundation/bridge';
import { useAiStore } from '../../assistant/store/aiStore';
import { resetFirstCardsMark } from './KanbanColumn';
import { TaskBoard } from './TaskBoard';
import { CountdownBadge } from './TaskCard';
import { lightOnlyControls } from '../../foundation/testing/darkTheme';

// Wednesday 2025-03-05, 10:00.
const NOW = local(2025, 3, 5, 10);
const day = (offset: number, h = 12, mi = 0) => iso(2025, 3, 5 + offset, h, mi);
const daily = { freq: 'daily', interval: 1 };

function setTasks(tasks: Task[], extra: Record<string, unknown> = {}) {
  useTaskStore.setState({ tasks, lists: [], currentListId: null, searchQuery: '', priorityFilter: null, isCreateModalOpen: false, isEditModalOpen: false, modalShakeTick: 0, ...extra });
}

async function renderBoard() {
  const view = render(<TaskBoard />);
  await act(async () => undefined);
  return view;
}

const column = (id: string) => screen.getByTestId(`column-${id}`);
const cardIds = (el: HTMLElement) => within(el).queryAllByTestId('task-card').map((c) => c.getAttribute('data-task-id'));

function dataTransfer(initial: Record<string, string> = {}) {
  const data = new Map(Object.entries(initial));
  return {
    data,
    dropEffect: 'none',
    effectAllowed: 'all',
    get types() {
      return [...data.keys()].map((k) => k.toLowerCase());
    },
    setData: (k: string, v: string) => void data.set(k, v),
    getData: (k: string) => data.get(k) ?? data.get(k.toLowerCase()) ?? '',
    setDragImage: vi.fn(),
  };
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(NOW);
  stubEndpoints();
  vi.mocked(taskApi.getHistory).mockResolvedValue([]);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  // The assistant's first-use guide is not under test here.
  useAiStore.setState({ hasSeenGuide: true });
});

afterEach(() => {
  cleanup();
  forgetKnownMarks();
  restoreEndpoints();
  removeFakeBridge();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe('columns', () => {
  it('"week" with 8 open tasks shows 5 cards and the more button with its dialog', async () => {
    setTasks(Array.from({ length: 8 }, (_, i) => makeTask({ id: `w${i}`, dueDate: day(3), order: i })));
    await renderBoard();
    expect(cardIds(column('week'))).toEqual(['w0', 'w1', 'w2', 'w3', 'w4']);
    fireEvent.click(within(column('week')).getByText('查看更多（还有3条）'));
    const dialog = screen.getByRole('dialog', { name: '最近7天 — 待完成任务' });
    expect(within(dialog).getByText('共 8 条待完成任务')).toBeTruthy();
    expect(within(dialog).getAllByTestId('task-card')).toHaveLength(8);
    fireEvent.change(within(dialog).getByPlaceholderText('搜索任务或标签...'), { target: { value: 'zzz' } });
    expect(within(dialog).getByText('没有匹配的任务')).toBeTruthy();
    fireEvent.click(within(dialog).getByLabelText('关闭'));
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('a column with 7 overdue tasks shows 5 in the strip, the more button and +7逾期', async () => {
    setTasks(Array.from({ length: 7 }, (_, i) => makeTask({ id: `o${i}`, dueDate: day(-1 - i) })));
    await renderBoard();
    const strip = within(column('week')).getByTestId('overdue-strip');
    expect(within(strip).getAllByTestId('task-card')).toHaveLength(5);
    expect(within(strip).getByText('逾期1天')).toBeTruthy();
    expect(within(strip).getByText('查看更多（2条）')).toBeTruthy();
    expect(within(screen.getByTestId('column-header-week')).getByText('+7逾期')).toBeTruthy();
    fireEvent.click(within(strip).getByText('查看更多（2条）'));
    expect(screen.getByRole('dialog', { name: '最近7天 — 逾期任务' })).toBeTruthy();
    expect(screen.getByText('共 7 条逾期任务')).toBeTruthy();
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('draws the cards that fill the view of a long column at once, with room for the rest, then the rest', async () => {
    // Frames run when the test says so.
    const frames: FrameRequestCallback[] = [];
    vi.spyOn(window, 'requestAnimationFrame').mockImplementation((cb) => frames.push(cb));
    vi.spyOn(window, 'innerHeight', 'get').mockReturnValue(700);
    setTasks(Array.from({ length: 100 }, (_, i) => makeTask({ id: `t${i}`, dueDate: day(0, 20), order: i })));
    await renderBoard();
    expect(cardIds(column('today'))).toEqual(Array.from({ length: 12 }, (_, i) => `t${i}`));
    expect(within(column('today')).getByTestId('cards-not-drawn').style.height).toBe(`${88 * 92 - 8}px`);
    expect(within(screen.getByTestId('column-header-today')).getByTestId('column-count').textContent).toBe('100');
    // Without layout (jsdom) the rest is drawn after the first frame.
    act(() => frames.splice(0).forEach((f) => f(performance.now())));
    expect(cardIds(column('today'))).toHaveLength(100);
    expect(within(column('today')).queryByTestId('cards-not-drawn')).toBeNull();
  });

  it('in the board\'s first frame, draws the done cards under open cards that fill the view the frame after; drawn again later, at once', async () => {
    resetFirstCardsMark();
    const frames: FrameRequestCallback[] = [];
    vi.spyOn(window, 'requestAnimationFrame').mockImplementation((cb) => frames.push(cb));
    vi.spyOn(window, 'innerHeight', 'get').mockReturnValue(700);
    const open = Array.from({ length: 20 }, (_, i) => makeTask({ id: `o${i}`, dueDate: day(0, 20), order: i }));
    const done = Array.from({ length: 3 }, (_, i) => makeTask({ id: `d${i}`, dueDate: day(0, 20), taskState: 'done', completedAt: day(0, 7), order: 100 + i }));
    setTasks([...open, ...done]);
    const doneCards = () => cardIds(within(column('today')).getByTestId('done-section'));
    await renderBoard();
    expect(cardIds(column('today'))).toHaveLength(12);
    expect(doneCards()).toEqual([]);
    act(() => frames.splice(0).forEach((f) => f(performance.now())));
    expect(doneCards()).toEqual(['d0', 'd1', 'd2']);

    cleanup();
    await renderBoard();
    expect(doneCards()).toEqual(['d0', 'd1', 'd2']);
  });

  it("in the board's first frame, draws what lies under the cards that fill the view the frame after: occurrence groups, done cards, overdue cards", async () => {
    resetFirstCardsMark();
    const frames: FrameRequestCallback[] = [];
    vi.spyOn(window, 'requestAnimationFrame').mockImplementation((cb) => frames.push(cb));
    // Room for 6 cards: 5 open cards, then one group.
    vi.spyOn(window, 'innerHeight', 'get').mockReturnValue(300);
    setTasks([
      ...Array.from({ length: 5 }, (_, i) => makeTask({ id: `u${i}`, order: i })),
      ...Array.from({ length: 3 }, (_, i) => makeTask({ id: `r${i}`, title: `重复${i}`, dueDate: day(0, 18), recurrenceRule: daily })),
      ...Array.from({ length: 2 }, (_, i) => makeTask({ id: `d${i}`, taskState: 'done', completedAt: day(-10), order: 10 + i })),
      ...Array.from({ length: 3 }, (_, i) => makeTask({ id: `o${i}`, dueDate: day(-10 - i) })),
    ]);
    await renderBoard();
    const later = column('later');
    const drawn = () => ({
      open: cardIds(within(later).getAllByTestId('card-list')[0]).length,
      groups: within(later).queryAllByTestId('occurrence-group').length,
      done: cardIds(within(later).getByTestId('done-section')).length,
      overdue: cardIds(within(later).getByTestId('overdue-strip')).length,
    });
    expect(drawn()).toEqual({ open: 5, groups: 1, done: 0, overdue: 0 });
    expect(within(later).getByTestId('overdue-strip').textContent).toContain('(3)');
    act(() => frames.splice(0).forEach((f) => f(performance.now())));
    expect(drawn()).toEqual({ open: 5, groups: 3, done: 2, overdue: 3 });

    cleanup();
    await renderBoard();
    expect(drawn()).toEqual({ open: 5, groups: 3, done: 2, overdue: 3 });
  });

  it('draws the importance filter in the dark theme\'s colours', async () => {
    setTasks([]);
    await renderBoard();
    expect(lightOnlyControls(screen.getByTestId('priority-filter').parentElement!).filter((c) => c.startsWith('select'))).toEqual([]);
  });

  it('shows an empty column with 暂无任务', async () => {
    setTasks([]);
    await renderBoard();
    expect(within(column('today')).getByText('暂无任务')).toBeTruthy();
  });

  it("groups a daily task's occurrences in \"later\" and shows the earlier ones as cards", async () => {
    setTasks([makeTask({ id: 'r', title: '跑步', dueDate: day(0, 18), recurrenceRule: daily })]);
    await renderBoard();
    expect(cardIds(column('today'))).toEqual(['r']);
    expect(cardIds(column('tomorrow'))).toEqual(['r#1']);
    const group = within(column('later')).getByTestId('occurrence-group');
    expect(group.textContent).toContain('🔄 跑步');
    expect(group.textContent).toContain('每天重复 · 还有23次');
    expect(cardIds(column('later'))).toEqual([]);
    fireEvent.click(within(group).getByRole('button', { expanded: false }));
    expect(within(group).getAllByText('跑步')).toHaveLength(23);
    expect(group.textContent).toContain('3/12 18:00');
  });

  it('a recurring card has no check box and no hover buttons', async () => {
    installFakeBridge();
    setTasks([makeTask({ id: 'r', dueDate: day(0, 18), recurrenceRule: daily }), makeTask({ id: 'n', dueDate: day(0, 19) })]);
    await renderBoard();
    const [recurring, normal] = within(column('today')).getAllByTestId('task-card');
    fireEvent.mouseEnter(recurring);
    fireEvent.mouseEnter(normal);
    expect(within(recurring).queryByRole('checkbox')).toBeNull();
    expect(within(recurring).getByTitle('重复任务')).toBeTruthy();
    expect(within(recurring).queryByTitle('贴到桌面')).toBeNull();
    expect(within(recurring).queryByTitle('删除任务')).toBeNull();
    expect(within(normal).getByRole('checkbox')).toBeTruthy();
    expect(within(normal).getByTitle('贴到桌面')).toBeTruthy();
  });
});

describe('card actions', () => {
  it('asking for a second editor shakes the open one and raises the warning toast', async () => {
    setTasks([makeTask({ id: 'a', dueDate: day(0, 18) })], { isEditModalOpen: true, selectedTaskId: 'x' });
    const toasts: unknown[] = [];
    const onToast = (e: Event) => toasts.push((e as CustomEvent).detail);
    window.addEventListener('quillet:toast', onToast);
    await renderBoard();
    fireEvent.click(within(column('today')).getByTestId('task-card'));
    window.removeEventListener('quillet:toast', onToast);
    expect(useTaskStore.getState()).toMatchObject({ modalShakeTick: 1, selectedTaskId: 'x' });
    expect(toasts).toEqual([{ message: '同时只能打开一个任务编辑窗口', type: 'warning', duration: 2500 }]);
  });

  it('clicking a card opens the editor for it', async () => {
    setTasks([makeTask({ id: 'a', dueDate: day(0, 18) })]);
    await renderBoard();
    fireEvent.click(within(column('today')).getByTestId('task-card'));
    expect(useTaskStore.getState()).toMatchObject({ selectedTaskId: 'a', isEditModalOpen: true });
  });

  it('pins a card through the bridge and shows the new state', async () => {
    const bridge = installFakeBridge();
    setTasks([makeTask({ id: 'a', dueDate: day(0, 18) })]);
    await renderBoard();
    fireEvent.mouseEnter(within(column('today')).getByTestId('task-card'));
    fireEvent.click(within(column('today')).getByTitle('贴到桌面'));
    expect(bridge.toggleStickyWindow).toHaveBeenCalledWith('a');
    await act(async () => undefined);
    expect(within(column('today')).getByTitle('从桌面撕下')).toBeTruthy();
  });

  it('re-reads the pin state when the sticky-note records announce a pin or a tear-off', async () => {
    const bridge = installFakeBridge();
    const listeners = new Set<() => void>();
    setStickyRecords({
      stick: () => undefined,
      unstick: () => undefined,
      toggle: () => false,
      isStuck: () => false,
      geometry: () => undefined,
      subscribe: (listener) => {
        listeners.add(listener);
        return () => listeners.delete(listener);
      },
    });
    setTasks([makeTask({ id: 'a', dueDate: day(0, 18) }), makeTask({ id: 'b', dueDate: day(1, 9) })]);
    await renderBoard();
    const reads = () => vi.mocked(bridge.isStuck).mock.calls.length;
    const before = reads();
    act(() => listeners.forEach((l) => l()));
    expect(reads()).toBeGreaterThan(before);
    cleanup();
    expect(listeners.size).toBe(0);
  });

  it('deletes a card after confirmation', async () => {
    setTasks([makeTask({ id: 'a', dueDate: day(0, 18) })]);
    await renderBoard();
    expect(within(column('today')).queryByTitle('删除任务')).toBeNull();
    fireEvent.mouseEnter(within(column('today')).getByTestId('task-card'));
    fireEvent.click(within(column('today')).getByTitle('删除任务'));
    fireEvent.click(screen.getByRole('button', { name: '确定' }));
    await act(async () => undefined);
    expect(taskApi.remove).toHaveBeenCalledWith('a');
    expect(useTaskStore.getState().tasks).toEqual([]);
  });

  it('refuses to delete a list that holds tasks; deletes an empty one after confirmation', async () => {
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => undefined);
    const lists = [
      { id: 'L1', name: '工作', color: '#EF4444', order: 1, userId: 'u', createdAt: '' },
      { id: 'L2', name: '空清单', color: '#3B82F6', order: 2, userId: 'u', createdAt: '' },
    ];
    setTasks([makeTask({ id: 'a', listId: 'L1' })], { lists });
    await renderBoard();
    fireEvent.click(screen.getByTestId('list-switcher'));
    fireEvent.click(screen.getByLabelText('删除清单 工作'));
    expect(alert).toHaveBeenCalledWith('该清单下还有任务，请先将任务移出或删除后再删除清单');
    fireEvent.click(screen.getByLabelText('删除清单 空清单'));
    expect(screen.getByText('确定要删除这个清单吗？')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: '确定' }));
    await act(async () => undefined);
    expect(taskListApiRemoveCalls()).toEqual([['L2']]);
  });
});

import { taskListApi } from '../api/taskApi';
const taskListApiRemoveCalls = () => vi.mocked(taskListApi.remove).mock.calls;

describe('occurrences', () => {
  it('skipping an occurrence removes it from the board', async () => {
    setTasks([makeTask({ id: 'r', title: '跑步', dueDate: day(0, 18), recurrenceRule: daily })]);
    await renderBoard();
    fireEvent.click(within(column('tomorrow')).getByTestId('task-card'));
    const dialog = screen.getByTestId('task-instance-modal');
    fireEvent.click(within(dialog).getByRole('button', { name: '删除本期' }));
    expect(screen.getByText('确定仅删除3月6日这一期任务？')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: '确定' }));
    await act(async () => undefined);
    expect(taskApi.skipInstance).toHaveBeenCalledWith('r', day(1, 18));
    expect(screen.queryByTestId('task-instance-modal')).toBeNull();
    expect(cardIds(column('tomorrow'))).toEqual([]);
  });

  it('completing an occurrence moves it to the done section', async () => {
    setTasks([makeTask({ id: 'r', title: '跑步', dueDate: day(0, 18), recurrenceRule: daily })]);
    await renderBoard();
    fireEvent.click(within(column('tomorrow')).getByTestId('task-card'));
    fireEvent.click(screen.getByRole('button', { name: '✓ 完成本周期' }));
    await act(async () => undefined);
    expect(taskApi.completeInstance).toHaveBeenCalledWith('r', day(1, 18));
    const done = within(column('tomorrow')).getByTestId('done-section');
    expect(cardIds(done)).toEqual(['r#1']);
    fireEvent.click(within(done).getByTestId('task-card'));
    expect(within(screen.getByTestId('task-instance-modal')).getByText('已完成')).toBeTruthy();
    expect(screen.queryByRole('button', { name: '✓ 完成本周期' })).toBeNull();
  });

  it('a board shown again draws with the marks already known, and a day completed while the history loads stays completed', async () => {
    const history = [{ scheduledDate: day(1, 18), completedAt: day(1, 19), skipped: false }];
    vi.mocked(taskApi.getHistory).mockResolvedValue(history);
    setTasks([makeTask({ id: 'r', title: '跑步', dueDate: day(0, 18), recurrenceRule: daily })]);
    const first = await renderBoard();
    await act(() => new Promise<void>((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0))));
    await act(async () => undefined);
    expect(cardIds(within(column('tomorrow')).getByTestId('done-section'))).toEqual(['r#1']);
    first.unmount();

    let answer: (records: InstanceRecord[]) => void = () => undefined;
    vi.mocked(taskApi.getHistory).mockImplementation(() => new Promise((resolve) => (answer = resolve)));
    await renderBoard();
    expect(cardIds(within(column('tomorrow')).getByTestId('done-section'))).toEqual(['r#1']);
    await act(() => new Promise<void>((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0))));
    fireEvent.click(within(column('week')).getByTestId('occurrence-group').querySelector('button')!);
    fireEvent.click(within(column('week')).getAllByText('跑步').slice(-1)[0]);
    fireEvent.click(screen.getByRole('button', { name: '✓ 完成本周期' }));
    await act(async () => undefined);
    const completedDay = vi.mocked(taskApi.completeInstance).mock.calls[0][1];
    await act(async () => answer(history));
    expect(screen.queryByTestId('task-instance-modal')).toBeNull();
    expect(taskApi.getHistory).toHaveBeenCalledTimes(2);
    expect(cardIds(within(column('tomorrow')).getByTestId('done-section'))).toEqual(['r#1']);
    expect(completedDay).toBe(day(6, 18));
    expect(cardIds(within(column('week')).getByTestId('done-section'))).toEqual(['r#6']);
  });

  it('reads the marks from the history and logs a failed history per task', async () => {
    vi.mocked(taskApi.getHistory).mockImplementation(async (id: string) => {
      if (id === 'bad') throw new Error('boom');
      return [{ scheduledDate: day(1, 18), completedAt: day(1, 19), skipped: false }, { scheduledDate: day(2, 18), completedAt: null, skipped: true }];
    });
    setTasks([
      makeTask({ id: 'r', dueDate: day(0, 18), recurrenceRule: daily }),
      makeTask({ id: 'bad', dueDate: day(0, 20), recurrenceRule: { freq: 'weekly', interval: 1 } }),
    ]);
    await renderBoard();
    // The history is asked for after the first frame.
    await act(() => new Promise<void>((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0))));
    await act(async () => undefined);
    expect(cardIds(within(column('tomorrow')).getByTestId('done-section'))).toEqual(['r#1']);
    expect(within(column('week')).getAllByTestId('occurrence-group')[0].textContent).toContain('还有4次');
    expect(console.error).toHaveBeenCalledWith('[KanbanPage] load task instance history failed:', expect.any(Error));
  });
});

describe('drag and drop', () => {
  // jsdom has no DragEvent: pointer positions are set on the plain events.
  function fire(kind: 'dragStart' | 'dragOver' | 'drop', el: HTMLElement, dt: ReturnType<typeof dataTransfer>, clientY: number) {
    const event = createEvent[kind](el, { dataTransfer: dt });
    Object.defineProperty(event, 'clientY', { value: clientY });
    Object.defineProperty(event, 'clientX', { value: 5 });
    return fireEvent(el, event);
  }

  function drag(fromCard: HTMLElement, toColumn: HTMLElement, clientY = 200) {
    const dt = dataTransfer();
    fire('dragStart', fromCard, dt, 5);
    const over = fire('dragOver', toColumn, dt, clientY);
    fire('drop', toColumn, dt, clientY);
    return { dt, accepted: !over };
  }

  it('moves a card to another column', async () => {
    setTasks([makeTask({ id: 'a', dueDate: day(0, 16, 30) })]);
    await renderBoard();
    const { dt, accepted } = drag(within(column('today')).getByTestId('task-card'), column('tomorrow'));
    expect(dt.data.get('text/plain')).toBe('a');
    expect(accepted).toBe(true);
    expect(taskApi.update).toHaveBeenCalledWith('a', { dueDate: day(1, 16, 30), taskState: 'todo' });
  });

  it('an empty column keeps its size while a card is over it', async () => {
    setTasks([makeTask({ id: 'a', dueDate: day(0, 16, 30) })]);
    await renderBoard();
    const dt = dataTransfer();
    fire('dragStart', within(column('today')).getByTestId('task-card'), dt, 5);
    fire('dragOver', column('tomorrow'), dt, 200);
    expect(within(column('tomorrow')).getByTestId('empty-column').textContent).toContain('暂无任务');
    expect(within(column('tomorrow')).getByTestId('drop-marker')).toBeTruthy();
  });

  it('refuses a task running from today to tomorrow on another column', async () => {
    setTasks([makeTask({ id: 'x', startDate: day(0, 9), dueDate: day(1, 18) })]);
    await renderBoard();
    const { dt, accepted } = drag(within(column('today')).getByTestId('task-card'), column('week'));
    expect(dt.data.get('task/crossDay')).toBe('true');
    expect(accepted).toBe(false);
    expect(taskApi.update).not.toHaveBeenCalled();
  });

  it('refuses a recurring card on another column', async () => {
    setTasks([makeTask({ id: 'r', dueDate: day(0, 18), recurrenceRule: daily })]);
    await renderBoard();
    const { accepted } = drag(within(column('today')).getByTestId('task-card'), column('later'));
    expect(accepted).toBe(false);
    expect(taskApi.update).not.toHaveBeenCalled();
  });

  it('reorders within its own column, saving every changed order', async () => {
    setTasks([
      makeTask({ id: 'a', dueDate: day(0, 14), order: 0 }),
      makeTask({ id: 'b', dueDate: day(0, 15), order: 1 }),
      makeTask({ id: 'c', dueDate: day(0, 16), order: 2 }),
    ]);
    await renderBoard();
    const cards = within(column('today')).getAllByTestId('task-card');
    cards.forEach((el, i) => {
      el.getBoundingClientRect = () => ({ top: 100 + i * 100, height: 90, left: 0, right: 240, bottom: 190 + i * 100, width: 240, x: 0, y: 0, toJSON: () => ({}) });
    });
    drag(cards[0], column('today'), 320);
    await act(async () => undefined);
    // Dropped before "c": the marker's place.
    expect(useTaskStore.getState().tasks.map((t) => [t.id, t.order])).toEqual([
      ['a', 1],
      ['b', 0],
      ['c', 2],
    ]);
    expect(vi.mocked(taskApi.update).mock.calls.sort()).toEqual([
      ['a', { order: 1 }],
      ['b', { order: 0 }],
    ]);
  });
});

describe('countdown badge', () => {
  it('draws once when it appears and follows the clock every minute', () => {
    vi.useRealTimers();
    vi.useFakeTimers();
    vi.setSystemTime(NOW);
    let commits = 0;
    render(
      <Profiler id="badge" onRender={() => void commits++}>
        <CountdownBadge task={makeTask({ countdownEnabled: true, dueDate: new Date(NOW.getTime() + 90 * 60_000).toISOString() })} />
      </Profiler>,
    );
    expect(commits).toBe(1);
    expect(screen.getByTestId('countdown-badge').textContent).toBe('还剩1小时');
    act(() => vi.advanceTimersByTime(31 * 60_000));
    expect(screen.getByTestId('countdown-badge').textContent).toBe('还剩59分钟');
  });
});
