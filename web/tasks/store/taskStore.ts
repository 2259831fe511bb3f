// The page's task data: tasks, lists, trash, board filters and the editor
// flags, persisted under "quillet-task-store" and kept in step with the service.
import { create } from 'zustand';
import { persist } from 'zustand/middleware';
import { PERSIST_VERSION, type TextStore } from '../../foundation/storage';
import type { Task } from '../model/types';
import { computeBoardColumns, toDate, type BoardColumns, type ExpansionCache } from '../buckets/buckets';
import { taskChanges } from './changes';
import { uploadGuestData } from './guestUpload';
import { noteScopeOf, scopeState } from './noteScope';
import { createTaskStoreStorage, mergeSavedTaskState, savedOf, TASK_STORE_KEY, taskStoreKey, type TaskStoreStorage } from './savedState';
import { ACCOUNT_FREE_STATE, DEFAULT_TASK_STATE, type TaskStore } from './state';
import { keepUnchanged, loadFromService } from './sync';

export type { PendingGuestData, TaskStore, TaskStoreActions, TaskStoreState } from './state';
export { DEFAULT_TASK_STATE } from './state';
export { createTaskStoreStorage, mergeSavedTaskState, TASK_STORE_KEY, taskStoreKey, type TaskStoreStorage } from './savedState';
export { noteAddressOf, noteScopeOf, noteTaskIdOf, tasksOfScope } from './noteScope';
export { friendlyError, INVALID_ANSWER_MESSAGE, OFFLINE_MESSAGE, SYNC_RETRY_MESSAGE } from './sync';
export { restoreDeletedTask, undoTaskChange } from './changes';
export { GUEST_UPLOAD_INCOMPLETE_MESSAGE, guestUploadApi, SYNCED_LOCAL_DATA_KEY } from './guestUpload';

export interface TaskStoreOptions {
  textStore?: () => TextStore;
  /**
   * A window that shows one task (a sticky note) keeps only that task and its
   * subtasks, whatever the account holds, and never writes the shared entry:
   * its copy is partial. It takes up what other windows save.
   */
  scopeTaskId?: string | null;
  /** The account whose data it holds (null: none yet); without it, the entry of no account. */
  accountId?: string | null;
}

const keyOf = (accountId: string | null | undefined) =>
  accountId === undefined ? TASK_STORE_KEY : accountId === null ? null : taskStoreKey(accountId);

export function createTaskStore(options: TaskStoreOptions = {}) {
  let boardCache: { key: string; tasks: Task[]; board: BoardColumns } | null = null;
  const expansionCache: ExpansionCache = new WeakMap();
  // A scoped store (a note's) may be given its task later, once: a prepared
  // note starts scoped to no task at all ('').
  let scope = options.scopeTaskId ?? null;
  const scoped = scope !== null;
  const fullStorage = createTaskStoreStorage(options.textStore, keyOf(options.accountId));
  // A note prepared ahead keeps nothing until it is given its task, so it
  // reads nothing either: the entry holds every task of the account.
  const storage: TaskStoreStorage = scoped
    ? {
        ...fullStorage,
        getItem: (name) => (scope === '' ? null : fullStorage.getItem(name)),
        setItem: () => undefined,
        removeItem: () => undefined,
      }
    : fullStorage;
  // Raised at every change of account: work begun for the last one is dropped.
  let generation = 0;

  const useStore = create<TaskStore>()(
    persist(
      (persistSet, get) => {
        type SetArg = Parameters<typeof persistSet>[0];
        const set = (scoped
          ? (partial: SetArg, replace?: boolean) =>
              persistSet(
                (typeof partial === 'function'
                  ? (state: TaskStore) => scopeState(partial(state), scope!)
                  : scopeState(partial, scope!)) as SetArg,
                replace as false | undefined,
              )
          : persistSet) as typeof persistSet;
        const board = (): BoardColumns => {
          const s = get();
          const now = new Date();
          const key = [s.currentListId ?? '', s.searchQuery, s.priorityFilter ?? '', toDate(now).getTime()].join('\u0000');
          if (!boardCache || boardCache.tasks !== s.tasks || boardCache.key !== key) {
            boardCache = {
              key,
              tasks: s.tasks,
              board: computeBoardColumns(
                s.tasks,
                { currentListId: s.currentListId, searchQuery: s.searchQuery, priorityFilter: s.priorityFilter },
                now,
                { expansionCache },
              ),
            };
          }
          return boardCache.board;
        };
        const access = {
          get,
          set: (partial: Partial<TaskStore>) => set(partial),
          sameAccount: () => {
            const at = generation;
            return () => at === generation;
          },
        };

        const store: TaskStore = {
          tasks: [],
          lists: [],
          trashedTasks: [],
          ...DEFAULT_TASK_STATE,
          isSyncingToApi: false,
          pendingGuestData: null,

          ...taskChanges(access),

          setCurrentList(id) {
            set({ currentListId: id });
          },
          setSearchQuery(query) {
            set({ searchQuery: query });
          },
          setPriorityFilter(importance) {
            set({ priorityFilter: importance });
          },
          setSelectedTask(id) {
            set({ selectedTaskId: id });
          },
          setCreateModalOpen(open, defaultDueDate, defaultListId) {
            if (open && get().isModalOpen()) {
              set({ modalShakeTick: get().modalShakeTick + 1 });
              return;
            }
            set({
              isCreateModalOpen: open,
              createModalDefaultDueDate: open && defaultDueDate ? defaultDueDate : null,
              createModalDefaultListId: open && defaultListId ? defaultListId : null,
            });
          },
          setEditModalOpen(open) {
            if (open && get().isModalOpen()) {
              set({ modalShakeTick: get().modalShakeTick + 1 });
              return;
            }
            set({ isEditModalOpen: open });
          },
          shakeModal() {
            set({ modalShakeTick: get().modalShakeTick + 1 });
          },
          isModalOpen() {
            return get().isCreateModalOpen || get().isEditModalOpen;
          },
          loadFromApi: () => loadFromService(access),

          clearSyncError() {
            set({ syncError: null });
          },
          syncLocalToApi: () => uploadGuestData(access),

          getTaskById(id) {
            return get().tasks.find((t) => t.id === id);
          },
          getOverdueTasksByColumn(column) {
            return board().overdue[column] ?? [];
          },
          getKanbanColumnTasks(column) {
            return board().columns[column] ?? [];
          },
        };
        return store;
      },
      {
        name: TASK_STORE_KEY,
        version: PERSIST_VERSION,
        storage,
        partialize: savedOf,
        merge: (persisted, current) => {
          const merged = mergeSavedTaskState(persisted, current);
          if (!scoped) return merged;
          // Another window's save redraws a note only where its own records changed.
          const mine = scopeState(merged, scope!);
          return { ...mine, tasks: keepUnchanged(current.tasks, mine.tasks) };
        },
      },
    ),
  );
  // The entry is read at creation (synchronously); only later changes are written.
  storage.settleLoaded(savedOf(useStore.getState()));
  if (scoped && typeof window !== 'undefined') {
    window.addEventListener('storage', (event: StorageEvent) => {
      if (event.key === null || event.key === storage.key()) void useStore.persist.rehydrate();
    });
  }
  /** Holds the data of another account (null: of none; nothing is read or written). */
  const bindAccount = (accountId: string | null): void => {
    const key = keyOf(accountId);
    if (storage.key() === key) return;
    generation++;
    storage.bind(null);
    useStore.setState({ ...ACCOUNT_FREE_STATE });
    storage.bind(key);
    reread();
  };
  /** Reads its entry again, as another window may have saved it; what it read counts as saved. */
  const reread = (): void => {
    if (storage.key() === null) return;
    void useStore.persist.rehydrate();
    storage.settleLoaded(savedOf(useStore.getState()));
  };
  /** The entry it reads and writes now (null: none). */
  const storageKey = (): string | null => storage.key();
  /** Gives a store scoped to no task yet its task, read from the saved entry; false when it has one. */
  const takeScope = (taskId: string): boolean => {
    if (scope !== '' || !taskId) return false;
    scope = taskId;
    void useStore.persist.rehydrate();
    return true;
  };
  return Object.assign(useStore, { takeScope, bindAccount, storageKey, reread });
}

/** Bound to the signed-in account by the page's start-up. */
export const useTaskStore = createTaskStore({
  scopeTaskId: typeof window !== 'undefined' ? noteScopeOf(window.location.hash) : null,
  accountId: null,
});

