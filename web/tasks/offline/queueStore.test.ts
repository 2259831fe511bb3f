import { beforeEach, describe, expect, it } from 'vitest';
import { DESKTOP_STORE_KEY } from '../../foundation/storage';
import { createQueueStore } from './queueStore';

const stored = () => JSON.parse(localStorage.getItem(DESKTOP_STORE_KEY)!);
const newWindow = () => createQueueStore({ listenToOtherWindows: false });

beforeEach(() => localStorage.clear());

describe('the saved queue', () => {
  it('is saved as pendingOperations of the shared entry, next to what else the entry holds', () => {
    localStorage.setItem(DESKTOP_STORE_KEY, JSON.stringify({ state: { stickyNotes: { a: { color: '#fff', alwaysOnTop: true } } }, version: 0 }));
    const s = newWindow();
    s.getState().setOffline(true);
    s.getState().addPendingOperation({ method: 'POST', path: '/tasks', body: { title: 'x' } });
    const entry = stored();
    expect(entry.version).toBe(0);
    expect(Object.keys(entry.state)).toEqual(['stickyNotes', 'pendingOperations']);
    expect(entry.state.stickyNotes).toEqual({ a: { color: '#fff', alwaysOnTop: true } });
    const op = entry.state.pendingOperations[0];
    expect(op).toMatchObject({ method: 'POST', path: '/tasks', body: { title: 'x' }, retryCount: 0 });
    expect(op.id).toMatch(new RegExp(`^POST--tasks-${op.createdAt}-[0-9a-f]{5}$`));
  });

  it('restores the entries of an earlier run, not the offline flag', () => {
    const op = { method: 'DELETE', path: '/tasks/1', id: 'x', retryCount: 1, createdAt: 5 };
    localStorage.setItem(DESKTOP_STORE_KEY, JSON.stringify({ state: { stickyNotes: {}, pendingOperations: [op, 'junk'], isOffline: true }, version: 0 }));
    const s = newWindow();
    expect(s.getState().pendingOperations).toEqual([op]);
    expect(s.getState().isOffline).toBe(false);
  });
});

describe('several windows', () => {
  it('a queued create keeps its local id across a restart; a rewrite by one window reaches the others', () => {
    const main = newWindow();
    main.getState().addPendingOperation({ method: 'POST', path: '/tasks', body: { title: 'x' }, localId: 'L1' });
    main.getState().addPendingOperation({ method: 'PATCH', path: '/tasks/L1', body: { taskState: 'done' } });
    const note = newWindow();
    expect(note.getState().pendingOperations.map((op) => op.localId)).toEqual(['L1', undefined]);

    const [create, patch] = main.getState().pendingOperations;
    main.getState().removePendingOperation(create.id);
    main.getState().replacePendingOperations([{ ...patch, path: '/tasks/S1' }]);
    note.syncFromStorage();
    expect(note.getState().pendingOperations.map((op) => op.path)).toEqual(['/tasks/S1']);
    // The note's next save does not bring the sent entry back.
    note.getState().addPendingOperation({ method: 'DELETE', path: '/tasks/S2' });
    expect(stored().state.pendingOperations.map((op: { path: string }) => op.path)).toEqual(['/tasks/S1', '/tasks/S2']);
  });

  it('entries merge per id: removals, retries and new entries of both windows survive', () => {
    const a = newWindow();
    a.getState().addPendingOperation({ method: 'POST', path: '/tasks', body: {} });
    a.getState().addPendingOperation({ method: 'DELETE', path: '/tasks/1' });
    const b = newWindow();
    const [first, second] = b.getState().pendingOperations;
    a.getState().removePendingOperation(first.id);
    b.getState().incrementRetry(second.id);
    b.getState().addPendingOperation({ method: 'PATCH', path: '/tasks/2', body: { title: 'y' } });
    const ops = stored().state.pendingOperations;
    expect(ops.map((o: { path: string }) => o.path)).toEqual(['/tasks/1', '/tasks/2']);
    expect(ops[0].retryCount).toBe(1);
  });
});
