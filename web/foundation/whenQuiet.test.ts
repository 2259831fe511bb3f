import { afterEach, beforeEach, describe, expect, it, vi, type Mock } from 'vitest';
import { whenQuiet } from './whenQuiet';

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
});

/** Another window's work: every 150 ms the thread is held for `ms`, which moves the clock on. */
function busyThread(ms: number) {
  return setInterval(() => vi.setSystemTime(Date.now() + ms), 150);
}

/** Lets time pass until `run` was called; answers the clock then. */
function clockWhenRun(run: Mock): number {
  let at = -1;
  run.mockImplementation(() => (at = Date.now()));
  for (let i = 0; i < 1000 && at < 0; i++) vi.advanceTimersByTime(10);
  return at;
}

describe('work put off until the thread is free', () => {
  it.each([
    ['a free thread: after three polls on time', 0, 300, 400, true],
    ['a thread held 10 ms at a time: still counts as free', 10, 300, 400, true],
    ['a thread held 60 ms at a time: at the latest', 60, 2000, 2300, false],
  ])('%s', (_case, held, from, to, quiet) => {
    const run = vi.fn();
    const start = Date.now();
    if (held) busyThread(held);
    whenQuiet(run, 2000);
    const ranAfter = clockWhenRun(run) - start;
    expect(ranAfter).toBeGreaterThanOrEqual(from);
    expect(ranAfter).toBeLessThan(to);
    vi.advanceTimersByTime(5000);
    expect(run.mock.calls).toEqual([[quiet]]);
  });

  it('once the other work stops, runs after three polls on time', () => {
    const run = vi.fn();
    const busy = busyThread(60);
    whenQuiet(run, 3000);
    vi.advanceTimersByTime(1000);
    expect(run).not.toHaveBeenCalled();
    clearInterval(busy);
    const stopped = Date.now();
    const ranAfter = clockWhenRun(run) - stopped;
    expect(ranAfter).toBeGreaterThanOrEqual(200);
    expect(ranAfter).toBeLessThan(500);
  });

  it('a cancel before it ran keeps it from running', () => {
    const run = vi.fn();
    const cancel = whenQuiet(run);
    vi.advanceTimersByTime(150);
    cancel();
    vi.advanceTimersByTime(5000);
    expect(run).not.toHaveBeenCalled();
  });
});
