import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { taskApi } from '../api/taskApi';
import type { Task } from '../model/types';
import { useTaskStore } from '../store/taskStore';
import { forgetKnownMarks } from '../occurrence/useOccurrenceMarks';
import { iso, local, makeTask } from '../testing/makeTask';
import { restoreEndpoints, stubEndpoints } from '../testing/stubApi';
import { expandRecurrence } from '../recurrence/recurrence';
import { CalendarPage, prepareMonth } from './CalendarPage';
import { whenQuiet } from '../../foundation/whenQuiet';

vi.mock('../recurrence/recurrence', async (importOriginal) => {
  const actual = await importOriginal<typeof import('../recurrence/recurrence')>();
  return { ...actual, expandRecurrence: vi.fn(actual.expandRecurrence) };
});

// Wednesday 2025-03-05, 10:00.
const NOW = local(2025, 3, 5, 10);

function setTasks(tasks: Task[], extra: Record<string, unknown> = {}) {
  useTaskStore.setState({
    tasks,
    searchQuery: '',
    priorityFilter: null,
    isCreateModalOpen: false,
    isEditModalOpen: false,
    createModalDefaultDueDate: null,
    selectedTaskId: null,
    modalShakeTick: 0,
    ...extra,
  });
}

async function renderCalendar() {
  const view = render(<CalendarPage />);
  await act(async () => undefined);
  return view;
}

const cell = (date: string) => document.querySelector(`[data-testid=calendar-day][data-date="${date}"]`) as HTMLElement;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(NOW);
  stubEndpoints();
  vi.mocked(taskApi.getHistory).mockResolvedValue([]);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});

afterEach(() => {
  cleanup();
  forgetKnownMarks();
  restoreEndpoints();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe('month view', () => {
  it('shows the title, the lunar labels and a click on a day asks for the editor at that day\'s midnight', async () => {
    setTasks([]);
    await renderCalendar();
    expect(screen.getByTestId('calendar-title').textContent).toBe('2025年 3月');
    expect(screen.getAllByTestId('calendar-row')).toHaveLength(6);
    expect(within(cell('2025-03-05')).getByTestId('lunar-label').textContent).toBe('初六');
    fireEvent.click(cell('2025-03-12'));
    const s = useTaskStore.getState();
    expect(s.isCreateModalOpen).toBe(true);
    expect(s.createModalDefaultDueDate).toBe(local(2025, 3, 12).toISOString());
  });

  it('a day with five single-day tasks shows three, +2 更多, and the drawer lists all five', async () => {
    const tasks = [1, 2, 3, 4, 5].map((n) => makeTask({ title: `任务${n}`, dueDate: iso(2025, 3, 6, 8 + n) }));
    setTasks(tasks);
    await renderCalendar();
    const day = cell('2025-03-06');
    expect(within(day).getAllByTestId('calendar-task')).toHaveLength(3);
    expect(within(day).getByTestId('day-count').textContent).toBe('5');
    fireEvent.click(within(day).getByText('+2 更多'));
    expect(useTaskStore.getState().isCreateModalOpen).toBe(false);
    const drawer = screen.getByTestId('day-drawer');
    expect(within(drawer).getAllByTestId('day-task')).toHaveLength(5);
    expect(within(drawer).getByText('共 5 个任务')).toBeTruthy();
    fireEvent.click(within(drawer).getAllByTestId('day-task')[4]);
    expect(useTaskStore.getState().selectedTaskId).toBe(tasks[4].id);
    expect(useTaskStore.getState().isEditModalOpen).toBe(true);
    expect(screen.queryByTestId('day-drawer')).toBeNull();
  });

  it('a click on a task opens the editor without asking for a new task', async () => {
    const t = makeTask({ dueDate: iso(2025, 3, 7, 9) });
    setTasks([t]);
    await renderCalendar();
    fireEvent.click(within(cell('2025-03-07')).getByTestId('calendar-task'));
    expect(useTaskStore.getState()).toMatchObject({ selectedTaskId: t.id, isEditModalOpen: true, isCreateModalOpen: false });
  });

  it('a skipped occurrence disappears once the service records the skip', async () => {
    const t = makeTask({ id: 'd', title: '晨跑', dueDate: iso(2025, 3, 5, 7), recurrenceRule: { freq: 'daily', interval: 1 } });
    setTasks([t]);
    await renderCalendar();
    fireEvent.click(within(cell('2025-03-08')).getByText('晨跑'));
    fireEvent.click(screen.getByText('删除本期'));
    fireEvent.click(screen.getByRole('button', { name: '确定' }));
    await act(async () => undefined);
    expect(taskApi.skipInstance).toHaveBeenCalledWith('d', iso(2025, 3, 8, 7));
    expect(within(cell('2025-03-08')).queryByText('晨跑')).toBeNull();
    expect(within(cell('2025-03-09')).getByText('晨跑')).toBeTruthy();
  });

  it('opens with the rows in view drawn first and the tasks further down a frame later, their room kept', async () => {
    const frames: FrameRequestCallback[] = [];
    vi.spyOn(window, 'requestAnimationFrame').mockImplementation((cb) => frames.push(cb));
    // 40 bars in the first week make its row taller than the window.
    const bars = Array.from({ length: 40 }, (_, i) => makeTask({ title: `长任务${i}`, startDate: iso(2025, 2, 24, 9), dueDate: iso(2025, 2, 26, 9) }));
    setTasks([...bars, makeTask({ title: '月底', dueDate: iso(2025, 3, 27, 9) })]);
    await renderCalendar();
    const rows = screen.getAllByTestId('calendar-row');
    expect(within(rows[0]).getAllByTestId('calendar-bar')).toHaveLength(40 * 3);
    expect(screen.getAllByTestId('calendar-day')).toHaveLength(42);
    expect(screen.getAllByTestId('lunar-label')).toHaveLength(42);
    expect(within(cell('2025-03-27')).queryByText('月底')).toBeNull();
    expect(rows[4].style.minHeight).toBe('101px');
    act(() => frames.splice(0).forEach((f) => f(performance.now())));
    // The rest follows once that frame is drawn.
    await act(() => new Promise((resolve) => setTimeout(resolve, 0)));
    expect(within(cell('2025-03-27')).getByText('月底')).toBeTruthy();
    expect(rows[4].style.minHeight).toBe('');
  });

  it('the search and importance filter are the board\'s', async () => {
    setTasks([
      makeTask({ title: '写周报', dueDate: iso(2025, 3, 5, 9), importance: 'high' }),
      makeTask({ title: '买菜', dueDate: iso(2025, 3, 5, 9), importance: 'low' }),
    ]);
    await renderCalendar();
    fireEvent.change(screen.getByTestId('calendar-search'), { target: { value: '周报' } });
    expect(useTaskStore.getState().searchQuery).toBe('周报');
    expect(within(cell('2025-03-05')).getAllByTestId('calendar-task').map((e) => e.textContent)).toEqual(['写周报']);
    act(() => useTaskStore.getState().setSearchQuery(''));
    act(() => useTaskStore.getState().setPriorityFilter('low'));
    expect(within(cell('2025-03-05')).getAllByTestId('calendar-task').map((e) => e.textContent)).toEqual(['买菜']);
  });
});

describe('navigation and the day view', () => {
  it('steps by month, week and day, and 今天 comes back', async () => {
    setTasks([]);
    await renderCalendar();
    fireEvent.click(screen.getByTitle('下一月'));
    expect(screen.getByTestId('calendar-title').textContent).toBe('2025年 4月');
    fireEvent.click(screen.getByTitle('周视图'));
    expect(screen.getByTestId('calendar-title').textContent).toBe('3月31日 - 4月6日');
    fireEvent.click(screen.getByTitle('日视图'));
    fireEvent.click(screen.getByTitle('上一天'));
    expect(screen.getByTestId('calendar-title').textContent).toBe('2025年 4月4日');
    fireEvent.click(screen.getByText('今天'));
    expect(screen.getByTestId('calendar-title').textContent).toBe('2025年 3月5日');
  });

  it('a day without tasks shows 今天没有任务 whichever day it is', async () => {
    setTasks([makeTask({ dueDate: iso(2025, 3, 5, 9) })]);
    await renderCalendar();
    fireEvent.click(screen.getByTitle('日视图'));
    expect(screen.getByText('共 1 个任务 · 1 待完成')).toBeTruthy();
    fireEvent.click(screen.getByTitle('下一天'));
    expect(screen.getByText('今天没有任务')).toBeTruthy();
    expect(screen.getByText('3月6日 星期四')).toBeTruthy();
  });
});

describe('the month prepared ahead', () => {
  const daily = (title: string) => makeTask({ title, dueDate: iso(2025, 3, 1, 7), recurrenceRule: { freq: 'daily', interval: 1 } });
  const expansions = () => vi.mocked(expandRecurrence).mock.calls.length;
  let stop: () => void = () => undefined;

  beforeEach(() => {
    vi.useRealTimers();
    vi.useFakeTimers({ toFake: ['Date', 'setTimeout', 'clearTimeout'] });
  });

  afterEach(() => {
    stop();
  });

  /** The first show: the month drawn, and whether it had to expand anything. */
  async function firstShow() {
    const before = expansions();
    const view = await renderCalendar();
    const computed = expansions() > before;
    const title = screen.getByTestId('calendar-title').textContent;
    view.unmount();
    return { computed, title };
  }

  it('is computed once the thread is free and the first show computes nothing; a task change is followed', async () => {
    setTasks([daily('晨跑')]);
    vi.setSystemTime(local(2025, 3, 5, 10));
    stop = prepareMonth(whenQuiet);
    const before = expansions();
    vi.advanceTimersByTime(1000);
    expect(expansions()).toBe(before + 1);
    expect(document.querySelectorAll('[data-testid=calendar-day]')).toHaveLength(0);
    expect(await firstShow()).toEqual({ computed: false, title: '2025年 3月' });

    setTasks([daily('冥想')]);
    vi.advanceTimersByTime(1000);
    expect(await firstShow()).toEqual({ computed: false, title: '2025年 3月' });
    await renderCalendar();
    expect(within(cell('2025-03-20')).getByText('冥想')).toBeTruthy();
  });

  /** Prepares the month with a thread never free; answers the test ids drawn in the page's document and the frames asked for. */
  async function drawUnseen() {
    setTasks([daily('晨跑')]);
    vi.setSystemTime(local(2025, 3, 5, 10));
    const frames: FrameRequestCallback[] = [];
    vi.spyOn(window, 'requestAnimationFrame').mockImplementation((callback) => frames.push(callback));
    const drawn = new Set<string>();
    const observer = new MutationObserver((records) => {
      for (const record of records)
        for (const node of record.addedNodes)
          if (node instanceof HTMLElement) for (const el of node.querySelectorAll('[data-testid]')) drawn.add(el.getAttribute('data-testid')!);
    });
    observer.observe(document.body, { childList: true, subtree: true });
    const neverFree: typeof whenQuiet = (run) => {
      queueMicrotask(() => run(false));
      return () => undefined;
    };
    stop = prepareMonth(neverFree);
    await vi.waitFor(() => expect(drawn.has('calendar-day')).toBe(true), { timeout: 5000 });
    observer.disconnect();
    await vi.waitFor(() => expect(document.querySelector('[data-testid=calendar-day]')).toBeNull());
    const frame = () => frames.splice(0).forEach((callback) => callback(0));
    return { drawn, frame };
  }

  it('draws the page of the month unseen once even when the thread is never free, then paints a copy once under the page that nothing reaches', async () => {
    const { drawn, frame } = await drawUnseen();
    expect([...drawn].filter((id) => ['calendar-title', 'calendar-day', 'lunar-label', 'calendar-task'].includes(id)).sort()).toEqual([
      'calendar-day',
      'calendar-task',
      'calendar-title',
      'lunar-label',
    ]);
    // The copy: under the page, out of the pointer's, focus's and reader's way, its content out of reach of queries and text.
    expect(document.body.children).toHaveLength(1);
    const covered = document.body.firstElementChild as HTMLElement;
    expect([covered.style.zIndex, covered.style.pointerEvents, covered.getAttribute('aria-hidden'), covered.hasAttribute('inert')]).toEqual(['-1', 'none', 'true', true]);
    expect(document.querySelectorAll('[data-testid]')).toHaveLength(0);
    expect(document.body.textContent).toBe('');
    frame();
    expect(document.body.children).toHaveLength(1);
    frame();
    expect(document.body.children).toHaveLength(0);
    vi.advanceTimersByTime(5000);
    expect(document.body.children).toHaveLength(0);
  });

  it('drops the covered copy after two seconds when the window draws no frame', async () => {
    await drawUnseen();
    expect(document.body.children).toHaveLength(1);
    vi.advanceTimersByTime(2000);
    expect(document.body.children).toHaveLength(0);
  });

  it('follows the day: after midnight at the end of a month it holds the new month', async () => {
    setTasks([daily('晨跑')]);
    vi.setSystemTime(local(2025, 3, 31, 23, 50));
    stop = prepareMonth(whenQuiet);
    vi.advanceTimersByTime(1000);
    vi.advanceTimersByTime(11 * 60 * 1000);
    expect(await firstShow()).toEqual({ computed: false, title: '2025年 4月' });
  });
});
