import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  DESKTOP_STORE_KEY,
  STORAGE_FULL_MESSAGE,
  STORAGE_NOTICE_EVENT,
  STORAGE_WRITE_MESSAGE,
  takeStorageNotices,
  UNREADABLE_ENTRY_MESSAGE,
} from '../../foundation/storage';
import { createQueueStore } from './queueStore';

const stored = () => JSON.parse(localStorage.getItem(DESKTOP_STORE_KEY)!);
const newWindow = () => createQueueStore({ listenToOtherWindows: false });

beforeEach(() => {
  localStorage.clear();
  takeStorageNotices();
});
afterEach(() => vi.restoreAllMocks());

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
  it('a retry or a drop of the entries given up on reaches the other windows and keeps the rest', () => {
    const main = newWindow();
    main.getState().addPendingOperation({ method: 'PATCH', path: '/tasks/a', body: { title: 'x' } });
    main.getState().addPendingOperation({ method: 'DELETE', path: '/tasks/b' });
    const [refused] = main.getState().pendingOperations;
    for (let i = 0; i < 3; i++) main.getState().incrementRetry(refused.id, '任务不存在');
    const note = newWindow();
    expect(note.getState().pendingOperations.map((op) => [op.retryCount, op.failure])).toEqual([[3, '任务不存在'], [0, undefined]]);

    main.getState().retryGivenUp();
    note.syncFromStorage();
    expect(note.getState().pendingOperations.map((op) => [op.retryCount, 'failure' in op])).toEqual([[0, false], [0, false]]);

    for (let i = 0; i < 3; i++) note.getState().incrementRetry(refused.id, '任务不存在');
    main.syncFromStorage();
    expect(main.getState().discardGivenUp().map((op) => op.id)).toEqual([refused.id]);
    note.syncFromStorage();
    expect(note.getState().pendingOperations.map((op) => op.path)).toEqual(['/tasks/b']);
  });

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

describe('damaged and full storage', () => {
  const entry = (state: unknown) => JSON.stringify({ state, version: 0 });
  const good = { method: 'DELETE', path: '/tasks/1', id: 'x', retryCount: 0, createdAt: 5 };

  it.each([
    ['not JSON', '{"state":{"pendingOperations":[', []],
    ['the queue not a list', entry({ stickyNotes: {}, pendingOperations: { a: 1 } }), []],
    ['one entry unreadable', entry({ stickyNotes: {}, pendingOperations: [good, 7] }), [good]],
    ['an unknown version', JSON.stringify({ state: { pendingOperations: [good] }, version: 9 }), []],
  ])('an unreadable entry (%s) is kept aside as it was, the person told, and only then written over', (_case, raw, readable) => {
    const told: string[] = [];
    const listen = (e: Event) => told.push((e as CustomEvent<string>).detail);
    window.addEventListener(STORAGE_NOTICE_EVENT, listen);
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    localStorage.setItem(DESKTOP_STORE_KEY, raw);
    const s = newWindow();
    expect(s.getState().pendingOperations).toEqual(readable);
    s.getState().addPendingOperation({ method: 'POST', path: '/tasks', body: { title: 'x' } });
    expect(localStorage.getItem(`${DESKTOP_STORE_KEY}.unreadable`)).toBe(raw);
    expect(stored().state.pendingOperations.map((op: { path: string }) => op.path)).toEqual([...readable.map((op) => op.path), '/tasks']);
    expect(told).toEqual([UNREADABLE_ENTRY_MESSAGE]);
    window.removeEventListener(STORAGE_NOTICE_EVENT, listen);
  });

  it.each([
    ['the storage full', () => Object.assign(new Error('full'), { name: 'QuotaExceededError' }), STORAGE_FULL_MESSAGE],
    ['any other write failure', () => new Error('disk'), STORAGE_WRITE_MESSAGE],
  ])('with %s a queued change fails with its message and is not kept', (_case, failure, message) => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const s = newWindow();
    s.getState().addPendingOperation({ method: 'DELETE', path: '/tasks/1' });
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw failure();
    });
    expect(() => s.getState().addPendingOperation({ method: 'DELETE', path: '/tasks/2' })).toThrow(message);
    expect(s.getState().pendingOperations.map((op) => op.path)).toEqual(['/tasks/1']);
    vi.restoreAllMocks();
    expect(stored().state.pendingOperations.map((op: { path: string }) => op.path)).toEqual(['/tasks/1']);
  });

  it('an unreadable entry that cannot be kept aside is not written over', () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    localStorage.setItem(DESKTOP_STORE_KEY, 'garbage');
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw Object.assign(new Error('full'), { name: 'QuotaExceededError' });
    });
    const s = newWindow();
    expect(() => s.getState().addPendingOperation({ method: 'DELETE', path: '/tasks/1' })).toThrow(STORAGE_WRITE_MESSAGE);
    vi.restoreAllMocks();
    expect(localStorage.getItem(DESKTOP_STORE_KEY)).toBe('garbage');
  });
});
