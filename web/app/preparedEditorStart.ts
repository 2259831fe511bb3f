// Whether this window has started. A prepared editor is drawn ahead but,
// until it is handed its task, reaches neither the native side (its window
// may call no command yet) nor the service, and signs no one in: the window's
// listeners and start-up work wait for the hand-over.
export const EDITOR_ROUTE = /^#\/task-modal(?:\?|$)/;

export function queryOf(hash: string): string {
  const at = hash.indexOf('?');
  return at < 0 ? '' : hash.slice(at + 1);
}

export function isPreparedEditor(hash: string): boolean {
  return EDITOR_ROUTE.test(hash) && new URLSearchParams(queryOf(hash)).has('prepared');
}

let waiting: boolean | null = null;
const starts = new Set<() => void>();
const isWaiting = () => (waiting ??= isPreparedEditor(window.location.hash));

/** Whether this window has started: any window but a prepared editor not handed its task yet. */
export function windowStarted(): boolean {
  return !isWaiting();
}

/** Runs `start` once this window starts (at once when it has); returns the remover. */
export function subscribeWindowStart(start: () => void): () => void {
  starts.add(start);
  return () => starts.delete(start);
}

/** Runs `work` now, or, in a prepared editor, once it is handed its task. */
export function whenWindowStarts(work: () => void): void {
  if (!isWaiting()) {
    work();
    return;
  }
  const once = () => {
    starts.delete(once);
    work();
  };
  starts.add(once);
}

/** A prepared editor handed its task starts (once). */
export function startWindowWork(): void {
  if (!isWaiting()) return;
  waiting = false;
  for (const start of [...starts]) start();
}

/** For tests: the window is read afresh, with nothing waiting to start. */
export function resetWindowStart(): void {
  waiting = null;
  starts.clear();
}
