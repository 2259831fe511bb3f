// Every store that keeps an account's data follows the account signed in to
// this window: it reads and writes that account's own entries, and lets go
// of them when the account signs out. (The assistant's store follows the
// signed-in account by itself, and only where it is loaded.) The main window
// also moves a guest's data on to the account it signs in to, and takes the
// entries earlier versions kept for the whole machine to their account.
import { invoke } from '@platform';
import { useAuthStore } from '../foundation/auth/authStore';
import { parsePersistedEntry } from '../foundation/storage';
import { aiMessagesKey, AI_MESSAGES_KEY } from '../assistant/store/keys';
import type { PendingGuestData } from '../tasks/store/taskStore';
import { setGuestArrivalHook } from '../tasks/store/guestUpload';
import { TASK_STORE_KEY, taskStoreKey, useTaskStore } from '../tasks/store/taskStore';
import { useQueueStore, type PendingOperation } from '../tasks/offline/queueStore';
import type { ReminderInput, Task } from '../tasks/model/types';
import { DESKTOP_STORE_KEY, desktopStoreKey, useDesktopStore, type StickyNoteSettings } from '../windows/desktop/desktopStore';
import { accountReleased, setAccountDataDropper } from './accountRelease';

/** The guest account last signed in to in the main window, whose data goes on to the next account. */
export const LAST_GUEST_KEY = 'quillet_last_guest';

function read(key: string): Record<string, unknown> | null {
  try {
    return parsePersistedEntry(key, localStorage.getItem(key));
  } catch {
    return null;
  }
}

function write(key: string, state: Record<string, unknown>): void {
  localStorage.setItem(key, JSON.stringify({ state, version: 0 }));
}

function remove(key: string): void {
  try {
    localStorage.removeItem(key);
  } catch (error) {
    console.error('[App] removing an entry failed:', error);
  }
}

const list = <T>(value: unknown): T[] => (Array.isArray(value) ? (value as T[]) : []);
const map = <T>(value: unknown): Record<string, T> =>
  typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Record<string, T>) : {};

/** The reminders a guest queued offline, by task id (in the path of their request). */
export function queuedReminders(operations: PendingOperation[]): Record<string, ReminderInput[]> {
  const out: Record<string, ReminderInput[]> = {};
  for (const op of operations) {
    const match = op.method === 'POST' ? /^\/tasks\/([^/]+)\/reminders$/.exec(op.path) : null;
    if (!match || typeof op.body !== 'object' || op.body === null) continue;
    const taskId = decodeURIComponent(match[1]);
    (out[taskId] ??= []).push(op.body as ReminderInput);
  }
  return out;
}

/**
 * What the guest `from` made goes to the account `to` as data waiting for its
 * upload: its tasks, lists and trash, its note records and its offline
 * reminders. The guest keeps nothing; its queue is not sent (the upload
 * carries what it changed). Runs before `to` is read; answers the tasks whose
 * notes now wait for their new ids.
 */
export function handOverGuestData(from: string, to: string): string[] {
  const tasks = read(taskStoreKey(from));
  const desktop = read(desktopStoreKey(from));
  remove(taskStoreKey(from));
  remove(desktopStoreKey(from));
  const earlier = map<unknown>(tasks?.pendingGuestData);
  const data: PendingGuestData = {
    tasks: [...list<Task>(tasks?.tasks), ...list<Task>(earlier.tasks)],
    lists: [...list(tasks?.lists), ...list(earlier.lists)] as PendingGuestData['lists'],
    trashedTasks: [...list<Task>(tasks?.trashedTasks), ...list<Task>(earlier.trashedTasks)],
    fromAccount: from,
    notes: map(desktop?.stickyNotes),
    queuedReminders: queuedReminders(list<PendingOperation>(desktop?.pendingOperations)),
  };
  if (!data.tasks.length && !data.lists.length && !data.trashedTasks.length) return [];
  const target = read(taskStoreKey(to)) ?? {};
  const waiting = map<unknown>(target.pendingGuestData);
  const merged: PendingGuestData = waiting.tasks
    ? {
        ...(waiting as unknown as PendingGuestData),
        tasks: [...list<Task>(waiting.tasks), ...data.tasks],
        lists: [...list(waiting.lists), ...data.lists] as PendingGuestData['lists'],
        trashedTasks: [...list<Task>(waiting.trashedTasks), ...data.trashedTasks],
        notes: { ...map(waiting.notes), ...data.notes },
        queuedReminders: { ...map(waiting.queuedReminders), ...data.queuedReminders },
        fromAccount: from,
      }
    : data;
  write(taskStoreKey(to), { ...target, pendingGuestData: merged });
  return Object.keys(data.notes ?? {});
}

/**
 * Entries of earlier versions, one for the whole machine, go to `owner` (the
 * account signed in when they were last written), each where that account
 * has none of its own yet.
 */
export function migrateMachineEntries(owner: string): void {
  const moves: [string, string][] = [
    [TASK_STORE_KEY, taskStoreKey(owner)],
    [DESKTOP_STORE_KEY, desktopStoreKey(owner)],
    [AI_MESSAGES_KEY, aiMessagesKey(owner)],
  ];
  for (const [from, to] of moves) {
    try {
      const old = localStorage.getItem(from);
      if (old === null) continue;
      if (localStorage.getItem(to) === null) localStorage.setItem(to, old);
      localStorage.removeItem(from);
    } catch (error) {
      console.error(`[App] moving "${from}" to its account failed:`, error);
    }
  }
}

let mainWindow = false;
let bound: string | null | undefined;
const boundListeners = new Set<(accountId: string | null) => void>();

/** Runs `listener` whenever the stores move to another account; returns the remover. */
export function onAccountBound(listener: (accountId: string | null) => void): () => void {
  boundListeners.add(listener);
  return () => boundListeners.delete(listener);
}

/** Binds the account stores to `accountId` (null: to no account; nothing is read or written). */
export function bindAccountStores(accountId: string | null): void {
  if (accountId === bound) return;
  if (mainWindow && accountId !== null) {
    migrateMachineEntries(accountId);
    const guest = localStorage.getItem(LAST_GUEST_KEY);
    if (guest && guest !== accountId) {
      // The guest's notes close; each comes back, in place, when its task arrives.
      for (const taskId of handOverGuestData(guest, accountId)) invoke('close_sticky_window', { taskId }).catch(() => undefined);
    }
    const role = useAuthStore.getState().user?.role;
    if (role === 'GUEST') localStorage.setItem(LAST_GUEST_KEY, accountId);
    else if (guest) localStorage.removeItem(LAST_GUEST_KEY);
  }
  bound = accountId;
  useTaskStore.bindAccount(accountId);
  useDesktopStore.bindAccount(accountId);
  useQueueStore.bindAccount(accountId);
  for (const listener of [...boundListeners]) listener(accountId);
}

/** The note of a guest's task that reached the account follows it to its new id, in place. */
function moveArrivedNote(guestId: string, accountId: string, note: unknown): void {
  if (typeof note !== 'object' || note === null) return;
  const record = note as StickyNoteSettings;
  const desktop = useDesktopStore.getState();
  desktop.stickTask(accountId);
  if (record.color) desktop.setStickyColor(accountId, record.color);
  if (record.alwaysOnTop === false) desktop.setStickyAlwaysOnTop(accountId, false);
  if (record.position) desktop.setStickyPosition(accountId, record.position);
  if (record.size) desktop.setStickySize(accountId, record.size);
  window.electronAPI?.createStickyWindow(accountId).catch(() => undefined);
  void guestId;
}

let installed = false;

/** Keeps the account stores with the signed-in account of this window. */
export function installAccountStores({ main }: { main: boolean }): void {
  if (installed) return;
  installed = true;
  mainWindow = main;
  setAccountDataDropper(() => bindAccountStores(null));
  if (main) setGuestArrivalHook(moveArrivedNote);
  bindAccountStores(useAuthStore.getState().user?.id ?? null);
  useAuthStore.subscribe((state, previous) => {
    const next = state.user?.id ?? null;
    if (next === (previous.user?.id ?? null)) return;
    bindAccountStores(accountReleased() ? null : next);
  });
}
