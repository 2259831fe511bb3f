// The saved copy of the task store under "quillet-task-store": what is saved,
// how it is written (a full storage drops the trash first) and read back.
import type { PersistStorage, StorageValue } from 'zustand/middleware';
import { accountKey, localTextStore, parsePersistedEntry, PERSIST_VERSION, type TextStore } from '../../foundation/storage';
import { isListLike, isRecord, isTaskLike, readableItems } from './records';
import type { PendingGuestData, TaskStore, TaskStoreState } from './state';

export const TASK_STORE_KEY = 'quillet-task-store';

/** The entry of one account's task data. */
export function taskStoreKey(accountId: string): string {
  return accountKey(TASK_STORE_KEY, accountId);
}

const SAVED_KEYS = ['tasks', 'lists', 'currentListId', 'searchQuery', 'priorityFilter', 'trashedTasks', 'pendingGuestData'] as const;
export type Saved = Pick<TaskStoreState, (typeof SAVED_KEYS)[number]>;

function isQuotaError(error: unknown): boolean {
  const name = (error as { name?: unknown } | null)?.name;
  return name === 'QuotaExceededError' || name === 'NS_ERROR_DOM_QUOTA_REACHED';
}

export type TaskStoreStorage = PersistStorage<Saved> & {
  /** Records the loaded store as what the entry holds (fields the load changed excepted). */
  settleLoaded(current: Saved): void;
  /** The entry it reads and writes (null: none; nothing is read or written). */
  key(): string | null;
  /** Moves to another entry; what it last read or wrote is forgotten. */
  bind(key: string | null): void;
};

// Stands for a field the entry does not hold as the store has it.
const NOT_SAVED = Symbol('not saved');

/**
 * The store's own adapter: on a full storage it drops the trash from the saved
 * copy and tries once more. A save whose fields are the very values it last
 * read or wrote is skipped (and so is one whose text the entry already holds),
 * so a change of an unsaved field (a flag, the loading state) neither costs a
 * rewrite nor puts this window's older copy over what another window saved.
 */
export function createTaskStoreStorage(textStore: () => TextStore = localTextStore, initialKey: string | null = TASK_STORE_KEY): TaskStoreStorage {
  let bound = initialKey;
  let loaded: Record<string, unknown> | null = null;
  let lastSaved: Record<string, unknown> | null = null;
  // The entry's text as this window last read or wrote it.
  let lastText: string | null = null;
  const unchanged = (state: Saved) =>
    lastSaved !== null && SAVED_KEYS.every((key) => Object.is(state[key], (lastSaved as Record<string, unknown>)[key]));

  const write = (_name: string, text: string, state: Saved) => {
    const name = bound;
    if (name === null) return;
    if (text !== lastText) textStore().setItem(name, text);
    lastText = text;
    lastSaved = { ...state };
  };

  return {
    key: () => bound,
    bind(key) {
      bound = key;
      loaded = null;
      lastSaved = null;
      lastText = null;
    },
    getItem() {
      const name = bound;
      if (name === null) return null;
      let raw: string | null = null;
      try {
        raw = textStore().getItem(name);
      } catch (error) {
        console.error(`[Storage] Failed to read store "${name}":`, error);
      }
      const state = parsePersistedEntry(name, raw);
      loaded = state ? { ...state } : null;
      lastSaved = null;
      lastText = raw;
      return state === null ? null : { state: state as unknown as Saved, version: PERSIST_VERSION };
    },
    settleLoaded(current) {
      const entry = loaded;
      loaded = null;
      if (!entry) return;
      const seed: Record<string, unknown> = {};
      for (const key of SAVED_KEYS) {
        // A field the entry lacks loads as the initial value, so that counts as saved.
        const same = !Object.prototype.hasOwnProperty.call(entry, key) || Object.is(entry[key], current[key]);
        seed[key] = same ? current[key] : NOT_SAVED;
      }
      lastSaved = seed;
    },
    setItem(name, value) {
      if (bound === null || unchanged(value.state)) return;
      const text = JSON.stringify(value);
      try {
        write(name, text, value.state);
        return;
      } catch (error) {
        if (!isQuotaError(error)) {
          console.error('[taskStore] localStorage write failed:', error);
          return;
        }
      }
      console.warn('[taskStore] localStorage quota exceeded, clearing trashed tasks to free space');
      try {
        const parsed = JSON.parse(text) as StorageValue<Saved>;
        parsed.state = { ...parsed.state, trashedTasks: [] };
        write(name, JSON.stringify(parsed), value.state);
      } catch {
        console.error('[taskStore] localStorage full even after cleanup');
      }
    },
    removeItem() {
      const name = bound;
      lastSaved = null;
      lastText = null;
      if (name === null) return;
      try {
        textStore().removeItem(name);
      } catch (error) {
        console.error(`[Storage] Failed to remove store "${name}":`, error);
      }
    },
  };
}

const textMap = (value: unknown): Record<string, string> | undefined =>
  isRecord(value) ? Object.fromEntries(Object.entries(value).filter(([, v]) => typeof v === 'string')) as Record<string, string> : undefined;

function validPending(value: unknown): PendingGuestData | null {
  if (!isRecord(value)) return null;
  const tasks = readableItems(value.tasks ?? [], isTaskLike, 'pendingGuestData.tasks');
  const lists = readableItems(value.lists ?? [], isListLike, 'pendingGuestData.lists');
  const trashedTasks = readableItems(value.trashedTasks ?? [], isTaskLike, 'pendingGuestData.trashedTasks');
  if (!tasks || !lists || !trashedTasks) return null;
  const pending: PendingGuestData = { tasks, lists, trashedTasks };
  // What the ids already given are, so nothing is created twice after a restart.
  const listIds = textMap(value.listIds);
  const taskIds = textMap(value.taskIds);
  if (listIds) pending.listIds = listIds;
  if (taskIds) pending.taskIds = taskIds;
  if (typeof value.fromAccount === 'string') pending.fromAccount = value.fromAccount;
  if (isRecord(value.notes)) pending.notes = value.notes;
  if (isRecord(value.queuedReminders)) pending.queuedReminders = value.queuedReminders as PendingGuestData['queuedReminders'];
  if (Array.isArray(value.extrasDone)) pending.extrasDone = value.extrasDone.filter((id): id is string => typeof id === 'string');
  return pending;
}

/** Lays the saved fields over the initial state, then applies the start-of-page rules. */
export function mergeSavedTaskState(persisted: unknown, current: TaskStore): TaskStore {
  const next: TaskStore = { ...current };
  if (isRecord(persisted)) {
    const has = (k: string) => Object.prototype.hasOwnProperty.call(persisted, k);
    const unreadable = (k: string) => console.warn(`[taskStore] Ignoring unreadable saved field "${k}"`);
    if (has('tasks')) {
      const v = readableItems(persisted.tasks, isTaskLike, 'tasks');
      if (v) next.tasks = v;
      else unreadable('tasks');
    }
    if (has('lists')) {
      const v = readableItems(persisted.lists, isListLike, 'lists');
      if (v) next.lists = v;
      else unreadable('lists');
    }
    if (has('trashedTasks')) {
      const v = readableItems(persisted.trashedTasks, isTaskLike, 'trashedTasks');
      if (v) next.trashedTasks = v;
      else unreadable('trashedTasks');
    }
    if (has('currentListId') && (typeof persisted.currentListId === 'string' || persisted.currentListId === null)) {
      next.currentListId = persisted.currentListId as string | null;
    }
    if (has('pendingGuestData')) next.pendingGuestData = validPending(persisted.pendingGuestData);
  }
  // Demo data of early versions.
  if (next.tasks.some((t) => t.userId === 'guest' && typeof t.id === 'string' && t.id.startsWith('task-'))) {
    next.tasks = [];
    next.lists = [];
    next.trashedTasks = [];
    next.currentListId = null;
  }
  next.searchQuery = '';
  next.priorityFilter = null;
  next.syncError = null;
  next.isCreateModalOpen = false;
  next.isEditModalOpen = false;
  return next;
}

export function savedOf(state: TaskStore): Saved {
  const saved = {} as Saved;
  for (const key of SAVED_KEYS) (saved as Record<string, unknown>)[key] = state[key];
  return saved;
}
