import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createPomodoroStore, POMODORO_STORE_KEY, usePomodoroStore } from './pomodoroStore';
import { entryToSeconds, PomodoroSettings } from './PomodoroSettings';
import { formatClock, nextCheckIn, PomodoroPage, progressOf, ringOffset } from './PomodoroPage';

function fakeApi() {
  let n = 0;
  const created: { duration: number }[] = [];
  const completed: string[] = [];
  let release: (() => void) | null = null;
  const api = {
    list: vi.fn(async () => []),
    create: vi.fn(async (input: { duration: number }) => {
      created.push(input);
      if (api.hold) await new Promise<void>((r) => (release = r));
      return { id: `p${++n}` };
    }),
    complete: vi.fn(async (id: string) => {
      completed.push(id);
      return { id };
    }),
    hold: false,
    release: () => release?.(),
  };
  return { api, created, completed };
}

let clock: number;
const flush = () => new Promise((r) => setTimeout(r, 0));

function makeStore(signedIn = true) {
  const fake = fakeApi();
  const store = createPomodoroStore({ api: fake.api, now: () => clock, recordsAtService: () => signedIn });
  return { store, ...fake };
}

beforeEach(() => {
  localStorage.clear();
  clock = 1_000_000;
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('pomodoro store', () => {
  it.each([
    [1, 'shortBreak', 300],
    [2, 'shortBreak', 300],
    [3, 'shortBreak', 300],
    [4, 'longBreak', 900],
    [5, 'shortBreak', 300],
    [8, 'longBreak', 900],
  ])('focus period %i leads to %s of %i s', (n, mode, seconds) => {
    const { store } = makeStore(false);
    store.setState({ completedSessions: n - 1 });
    store.getState().start();
    store.getState().completeSession();
    expect(store.getState()).toMatchObject({ mode, totalTime: seconds, completedSessions: n, isRunning: false });
    // The next period waits for a start; after a break comes focus.
    store.getState().completeSession();
    expect(store.getState()).toMatchObject({ mode: 'focus', totalTime: 1500, isRunning: false });
  });

  it('time left counts down and never goes below 0', () => {
    const { store } = makeStore(false);
    store.getState().start();
    clock += 1_400;
    expect(store.getState().getTimeLeft()).toBe(1499);
    clock += 2_000_000;
    expect(store.getState().getTimeLeft()).toBe(0);
  });

  it('one record per focus period: pause and resume keep it, a start while running changes nothing', async () => {
    const { store, created, completed } = makeStore();
    store.getState().start();
    await flush();
    const endAt = store.getState().endAt;
    store.getState().start();
    expect(store.getState().endAt).toBe(endAt);
    clock += 60_000;
    store.getState().pause();
    expect(store.getState()).toMatchObject({ totalTime: 1440, currentPomodoroId: 'p1', inPeriod: true });
    store.getState().start();
    await flush();
    expect(created).toEqual([{ duration: 1500 }]);
    expect(store.getState().currentPomodoroId).toBe('p1');
    store.getState().completeSession();
    await flush();
    expect(completed).toEqual(['p1']);
    expect(store.getState().currentPomodoroId).toBeNull();
  });

  it('a period that ends before its record arrives still completes that record, and the next period gets its own', async () => {
    const { store, api, created, completed } = makeStore();
    api.hold = true;
    store.getState().start();
    store.getState().completeSession();
    api.release();
    await flush();
    await flush();
    expect(completed).toEqual(['p1']);
    expect(store.getState().currentPomodoroId).toBeNull();
    api.hold = false;
    store.getState().skipBreak();
    store.getState().start();
    await flush();
    expect(created).toHaveLength(2);
    expect(store.getState().currentPomodoroId).toBe('p2');
  });

  it('a guest, and a break, record nothing', async () => {
    const guest = makeStore(false);
    guest.store.getState().start();
    await flush();
    expect(guest.created).toEqual([]);
    const user = makeStore();
    user.store.setState({ mode: 'shortBreak', totalTime: 300 });
    user.store.getState().start();
    await flush();
    expect(user.created).toEqual([]);
  });

  it('a failed create leaves no id and no complete call', async () => {
    const { store, api, completed } = makeStore();
    api.create.mockRejectedValueOnce(new Error('Network error: x'));
    const log = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    store.getState().start();
    await flush();
    store.getState().completeSession();
    await flush();
    expect(completed).toEqual([]);
    expect(log).toHaveBeenCalledWith('[pomodoroStore] create pomodoro failed:', expect.any(Error));
    log.mockRestore();
  });

  it('reset shows the full duration of the current mode at once; skipBreak returns to focus', () => {
    const { store } = makeStore(false);
    store.getState().start();
    clock += 100_000;
    store.getState().pause();
    store.getState().reset();
    expect(store.getState()).toMatchObject({ totalTime: 1500, isRunning: false, inPeriod: false });
    store.setState({ mode: 'longBreak', totalTime: 900 });
    store.getState().skipBreak();
    expect(store.getState()).toMatchObject({ mode: 'focus', totalTime: 1500 });
  });

  it.each([
    ['unchanged values', { focusDuration: 1500, shortBreakDuration: 300, longBreakDuration: 900 }, true, 1500],
    ['an unreadable value', { focusDuration: Number.NaN }, true, 1500],
    ['a new focus length', { focusDuration: 1800 }, false, 1800],
  ])('updateSettings with %s: timer keeps running = %s', (_case, changes, keeps, total) => {
    const { store } = makeStore(false);
    store.getState().start();
    store.getState().updateSettings(changes);
    expect(store.getState().isRunning).toBe(keeps);
    expect(store.getState().totalTime).toBe(total);
  });

  it('saves exactly its subset and loads checked values, with the time set to the focus length', async () => {
    const { store } = makeStore(false);
    store.getState().updateSettings({ focusDuration: 1800 });
    expect(JSON.parse(localStorage.getItem(POMODORO_STORE_KEY)!)).toEqual({
      state: { focusDuration: 1800, shortBreakDuration: 300, longBreakDuration: 900, sessionsBeforeLongBreak: 4, completedSessions: 0 },
      version: 0,
    });
    localStorage.setItem(
      POMODORO_STORE_KEY,
      JSON.stringify({
        state: { focusDuration: 1800, shortBreakDuration: -5, longBreakDuration: 'x', sessionsBeforeLongBreak: 0, completedSessions: 7 },
        version: 0,
      }),
    );
    const restarted = createPomodoroStore({ api: fakeApi().api, now: () => clock, recordsAtService: () => false });
    expect(restarted.getState()).toMatchObject({
      focusDuration: 1800,
      totalTime: 1800,
      shortBreakDuration: 300,
      longBreakDuration: 900,
      sessionsBeforeLongBreak: 4,
      completedSessions: 7,
      mode: 'focus',
      isRunning: false,
    });
  });
});

describe('settings section', () => {
  it.each([
    ['focusDuration', '0', 60],
    ['focusDuration', '500', 7200],
    ['focusDuration', '30', 1800],
    ['shortBreakDuration', '90', 3600],
    ['longBreakDuration', '', 900],
    ['longBreakDuration', 'abc', 900],
  ] as const)('%s entry "%s" saves %i s', (key, entry, seconds) => {
    expect(entryToSeconds(key, entry, 900)).toBe(seconds);
  });

  it('leaving a field saves all three; leaving it unchanged does not stop a running timer', () => {
    usePomodoroStore.setState({ focusDuration: 1500, shortBreakDuration: 300, longBreakDuration: 900, mode: 'focus', totalTime: 1500 });
    usePomodoroStore.getState().start();
    render(<PomodoroSettings />);
    const focus = screen.getByLabelText('专注时长（分钟）') as HTMLInputElement;
    expect(focus.value).toBe('25');
    fireEvent.blur(focus);
    expect(usePomodoroStore.getState().isRunning).toBe(true);
    fireEvent.change(focus, { target: { value: '500' } });
    fireEvent.blur(focus);
    expect(usePomodoroStore.getState()).toMatchObject({ focusDuration: 7200, isRunning: false, totalTime: 7200 });
    expect(focus.value).toBe('120');
    usePomodoroStore.getState().reset();
  });
});

describe('pomodoro page', () => {
  it.each([
    [1500, '25:00'],
    [7200, '120:00'],
    [754, '12:34'],
    [0, '00:00'],
  ])('%i s reads %s', (seconds, text) => {
    expect(formatClock(seconds)).toBe(text);
  });

  it('counts down while running, pauses into "继续", and a period that ran out completes at the next tick', () => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date('2026-01-05T09:00:00Z'));
    usePomodoroStore.setState({ focusDuration: 60, totalTime: 60, periodTime: 60, mode: 'focus', completedSessions: 0, inPeriod: false });
    const { container } = render(<PomodoroPage />);
    const arcOffset = () => Number(container.querySelectorAll('circle')[1].getAttribute('stroke-dashoffset'));
    expect(screen.getByTestId('pomodoro-time').textContent).toBe('01:00');
    expect(arcOffset()).toBe(ringOffset(0));
    fireEvent.click(screen.getByRole('button', { name: '开始专注' }));
    act(() => void vi.advanceTimersByTime(2010));
    expect(screen.getByTestId('pomodoro-time').textContent).toBe('00:58');
    expect(arcOffset()).toBe(ringOffset(progressOf(60, 58)));
    expect(arcOffset()).toBeLessThan(ringOffset(0));
    fireEvent.click(screen.getByRole('button', { name: '暂停' }));
    expect(screen.getByRole('button', { name: '继续' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: '继续' }));
    act(() => void vi.advanceTimersByTime(59_000));
    expect(screen.getByTestId('pomodoro-mode').textContent).toBe('短休息');
    expect(screen.getByTestId('pomodoro-time').textContent).toBe('05:00');
    expect(screen.getByText('已完成 1 个番茄')).toBeTruthy();
    expect(screen.getByRole('button', { name: '开始专注' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: '跳过休息' }));
    expect(screen.getByTestId('pomodoro-time').textContent).toBe('01:00');
    expect(arcOffset()).toBe(ringOffset(0));
  });

  it.each([
    ['seen, mid-second: when the shown second changes', 1_059_300, true, 305],
    ['seen, on a whole second: a second later', 1_060_000, true, 1005],
    ['seen, the last second: at the end', 1_000_400, true, 405],
    ['not seen: only at the end', 1_059_300, false, 59_305],
    ['past the end: after a second', 999_000, true, 1000],
    ['no end: after a second', null, false, 1000],
  ] as const)('next check, %s', (_, endAt, visible, delay) => {
    expect(nextCheckIn(endAt, 1_000_000, visible)).toBe(delay);
  });

  describe('while the window is not seen', () => {
    let visibility: DocumentVisibilityState;
    const setVisibility = (state: DocumentVisibilityState) => {
      visibility = state;
      act(() => void document.dispatchEvent(new Event('visibilitychange')));
    };
    beforeEach(() => {
      visibility = 'visible';
      Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => visibility });
      vi.useFakeTimers();
      vi.setSystemTime(new Date('2026-01-05T09:00:00Z'));
      usePomodoroStore.setState({ focusDuration: 120, totalTime: 120, periodTime: 120, mode: 'focus', completedSessions: 0, inPeriod: false, isRunning: false, endAt: null });
      render(<PomodoroPage />);
      fireEvent.click(screen.getByRole('button', { name: '开始专注' }));
    });
    afterEach(() => {
      delete (document as { visibilityState?: unknown }).visibilityState;
    });

    it('nothing ticks; shown again, the time left is right at once and ticks each second', () => {
      act(() => void vi.advanceTimersByTime(10_010));
      expect(screen.getByTestId('pomodoro-time').textContent).toBe('01:50');
      setVisibility('hidden');
      act(() => void vi.advanceTimersByTime(40_000));
      expect(vi.getTimerCount()).toBe(1);
      expect(screen.getByTestId('pomodoro-time').textContent).toBe('01:50');
      setVisibility('visible');
      expect(screen.getByTestId('pomodoro-time').textContent).toBe('01:10');
      act(() => void vi.advanceTimersByTime(1000));
      expect(screen.getByTestId('pomodoro-time').textContent).toBe('01:09');
    });

    it('a period that ends unseen completes at its end, and the break waits', () => {
      setVisibility('hidden');
      act(() => void vi.advanceTimersByTime(119_000));
      expect(usePomodoroStore.getState().mode).toBe('focus');
      act(() => void vi.advanceTimersByTime(1100));
      expect(usePomodoroStore.getState()).toMatchObject({ mode: 'shortBreak', completedSessions: 1, isRunning: false });
      setVisibility('visible');
      expect(screen.getByTestId('pomodoro-time').textContent).toBe('05:00');
      expect(screen.getByRole('button', { name: '开始专注' })).toBeTruthy();
    });
  });
});
