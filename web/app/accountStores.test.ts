import { beforeEach, describe, expect, it } from 'vitest';
import { useAuthStore } from '../foundation/auth/authStore';
import { installFakeIpc } from '../foundation/testing/fakeIpc';
import { aiMessagesKey } from '../assistant/store/keys';
import { useQueueStore } from '../tasks/offline/queueStore';
import { taskStoreKey, useTaskStore } from '../tasks/store/taskStore';
import { makeTask } from '../tasks/testing/makeTask';
import { DEFAULT_STICKY_NOTE, desktopStoreKey, useDesktopStore } from '../windows/desktop/desktopStore';
import { bindAccountStores, handOverGuestData, installAccountStores, LAST_GUEST_KEY, migrateMachineEntries, queuedReminders } from './accountStores';

const entry = (key: string) => JSON.parse(localStorage.getItem(key) ?? 'null')?.state ?? null;
const put = (key: string, state: unknown) => localStorage.setItem(key, JSON.stringify({ state, version: 0 }));
const signIn = (id: string | null, role = 'USER') =>
  useAuthStore.setState({ user: id === null ? null : ({ id, role, nickname: null, avatar: null } as never) });

installFakeIpc('main');
installAccountStores({ main: true });

beforeEach(() => {
  signIn(null);
  localStorage.clear();
});

describe('each account keeps its own', () => {
  const holdings = [
    ['tasks', () => useTaskStore.setState({ tasks: [makeTask({ id: 'a1', title: 'A 的任务' })] }), () => useTaskStore.getState().tasks.map((t) => t.id), taskStoreKey],
    ['note records', () => useDesktopStore.getState().stickTask('a1'), () => Object.keys(useDesktopStore.getState().stickyNotes), desktopStoreKey],
    [
      'offline changes',
      () => useQueueStore.getState().addPendingOperation({ method: 'PATCH', path: '/tasks/a1', body: { title: 'x' } }),
      () => useQueueStore.getState().pendingOperations.map((op) => op.path),
      desktopStoreKey,
    ],
  ] as const;

  it.each(holdings)('%s stay under the account\'s key, unseen by the next account, and come back with it', (_what, make, shown, keyOf) => {
    signIn('A');
    make();
    const mine = shown();
    expect(mine.length).toBe(1);
    signIn('B', 'GUEST');
    expect(shown()).toEqual([]);
    expect(JSON.stringify(entry(keyOf('B')) ?? {})).not.toContain('a1');
    signIn('A');
    expect(shown()).toEqual(mine);
  });

  it('signed out, nothing is held or written', () => {
    signIn('A');
    useTaskStore.setState({ tasks: [makeTask({ id: 'a1' })] });
    signIn(null);
    expect(useTaskStore.getState().tasks).toEqual([]);
    useTaskStore.setState({ tasks: [makeTask({ id: 'x' })] });
    expect(Object.keys(localStorage).filter((k) => k.startsWith('quillet-task-store'))).toEqual([taskStoreKey('A')]);
  });

  it('the queue knows whose changes it holds, for sending them with that account\'s tokens only', () => {
    signIn('A');
    expect(useQueueStore.accountId()).toBe('A');
    signIn(null);
    expect(useQueueStore.accountId()).toBeNull();
  });
});

describe('a guest\'s data goes on to the account it signs in to', () => {
  const guestTask = makeTask({ id: 'g1', title: '访客任务', userId: 'G' });

  function guestWithData() {
    signIn('G', 'GUEST');
    expect(localStorage.getItem(LAST_GUEST_KEY)).toBe('G');
    put(taskStoreKey('G'), { tasks: [guestTask], lists: [], trashedTasks: [] });
    put(desktopStoreKey('G'), {
      stickyNotes: { g1: { ...DEFAULT_STICKY_NOTE, position: { x: 5, y: 6 } } },
      pendingOperations: [{ id: 'o', method: 'POST', path: '/tasks/g1/reminders', body: { type: 'at_start', offsetMinutes: 0 }, retryCount: 0, createdAt: 1 }],
    });
  }

  it('at sign-in, as data waiting for its upload, with its notes and offline reminders; the guest keeps nothing', () => {
    guestWithData();
    signIn('A');
    expect(useTaskStore.getState().tasks).toEqual([]);
    expect(useTaskStore.getState().pendingGuestData).toMatchObject({
      tasks: [{ id: 'g1' }],
      fromAccount: 'G',
      notes: { g1: { position: { x: 5, y: 6 } } },
      queuedReminders: { g1: [{ type: 'at_start', offsetMinutes: 0 }] },
    });
    expect(useQueueStore.getState().pendingOperations).toEqual([]);
    expect([entry(taskStoreKey('G')), entry(desktopStoreKey('G')), localStorage.getItem(LAST_GUEST_KEY)]).toEqual([null, null, null]);
  });

  it('also after the guest\'s session ended first, and to a guest that follows the offline one', () => {
    guestWithData();
    signIn(null);
    signIn('G2', 'GUEST');
    expect(useTaskStore.getState().pendingGuestData?.tasks.map((t) => t.id)).toEqual(['g1']);
    expect(localStorage.getItem(LAST_GUEST_KEY)).toBe('G2');
  });

  it('never an account\'s own data', () => {
    signIn('A');
    put(taskStoreKey('A'), { tasks: [makeTask({ id: 'a1' })] });
    signIn(null);
    signIn('B');
    expect(useTaskStore.getState().pendingGuestData).toBeNull();
    expect(entry(taskStoreKey('A')).tasks).toHaveLength(1);
  });

  it('a guest with nothing hands nothing over', () => {
    signIn('G', 'GUEST');
    expect(handOverGuestData('G', 'A')).toEqual([]);
    expect(entry(taskStoreKey('A'))).toBeNull();
  });

  it.each([
    ['a reminder made offline', { method: 'POST', path: '/tasks/t%2F1/reminders', body: { type: 'at_start', offsetMinutes: 0 } }, { 't/1': [{ type: 'at_start', offsetMinutes: 0 }] }],
    ['a change of the task', { method: 'PATCH', path: '/tasks/t1', body: { title: 'x' } }, {}],
    ['a reminder deleted', { method: 'DELETE', path: '/tasks/t1/reminders/r1' }, {}],
  ])('of the guest\'s queue, %s is carried as such', (_case, op, expected) => {
    expect(queuedReminders([{ id: 'o', retryCount: 0, createdAt: 1, ...op } as never])).toEqual(expected);
  });
});

describe('entries of earlier versions, one for the whole machine', () => {
  it.each([
    ['quillet-task-store', taskStoreKey],
    ['quillet-desktop-store', desktopStoreKey],
    ['quillet:ai-messages', aiMessagesKey],
  ] as const)('%s goes to the account signed in, unless it has one of its own', (legacy, keyOf) => {
    localStorage.setItem(legacy, '"old"');
    migrateMachineEntries('A');
    expect([localStorage.getItem(legacy), localStorage.getItem(keyOf('A'))]).toEqual([null, '"old"']);
    localStorage.setItem(legacy, '"older"');
    migrateMachineEntries('A');
    expect([localStorage.getItem(legacy), localStorage.getItem(keyOf('A'))]).toEqual([null, '"old"']);
  });

  it('the first account bound in the main window takes them and reads them at once', () => {
    put('quillet-task-store', { tasks: [makeTask({ id: 'old' })] });
    bindAccountStores('U');
    expect(useTaskStore.getState().tasks.map((t) => t.id)).toEqual(['old']);
  });
});
