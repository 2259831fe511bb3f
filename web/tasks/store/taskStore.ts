// The page's task data: tasks, lists, trash, board filters and the editor
// flags, persisted under "quillet-task-store" and kept in step with the service.
import { create } from 'zustand';
import { persist, type PersistStorage, type StorageValue } from 'zustand/middleware';
import { localTextStore, parsePersistedEntry, PERSIST_VERSION, type TextStore } from '../../foundation/storage';
import { rawTaskApi, rawTaskListApi, taskApi, taskListApi } from '../api/taskApi';
import { localReadFailure } from '../offline/localAnswers';
import type { Importance, Task, TaskInput, TaskList, TaskPatch } from '../model/types';
import { DEFAULT_LIST_COLOR } from '../model/types';
import {
  computeBoardColumns,
  computeMove,
  computeReorder,
  isColumnId,
  toDate,
  type BoardColumns,
  type ColumnId,
  type ExpansionCache,
} from '../buckets/buckets';

export const TASK_STORE_KEY = 'quillet-task-store';
export const SYNCED_LOCAL_DATA_KEY = 'quillet_has_synced_local_data';
export const SYNC_RETRY_MESSAGE = '网络恢复中，正在同步...';
export const OFFLINE_MESSAGE = '当前离线，请检查网络连接后重试';
export const INVALID_ANSWER_MESSAGE = '服务返回的数据无效';
const LOAD_RETRY_DELAY_MS = 2000;
const LOAD_ATTEMPTS = 3;

/** Guest data that has not reached the account yet (kept until it does). */
export interface PendingGuestData {
  tasks: Task[];
  lists: TaskList[];
  trashedTasks: Task[];
  /** Guest list id to account list id, for lists already uploaded. */
  listIds?: Record<string, string>;
  /** Guest task id to account task id, for tasks already created. */
  taskIds?: Record<string, string>;
}

export const GUEST_UPLOAD_INCOMPLETE_MESSAGE = '部分本地数据未能上传到账户，将在下次同步时重试';

/**
 * The service calls of the guest upload, in one place. They go to the service
 * itself, never through the offline queue: a local answer must not count as
 * uploaded.
 */
export const guestUploadApi = {
  createList: (name: string, color: string) => rawTaskListApi.create({ name, color }),
  createTask: (input: TaskInput) => rawTaskApi.create(input),
  completeTask: (id: string) => rawTaskApi.update(id, { taskState: 'done' }),
  trashTask: (id: string) => rawTaskApi.remove(id),
};

export interface TaskStoreState {
  tasks: Task[];
  lists: TaskList[];
  trashedTasks: Task[];
  currentListId: string | null;
  searchQuery: string;
  priorityFilter: Importance | null;
  isLoading: boolean;
  syncError: string | null;
  selectedTaskId: string | null;
  isCreateModalOpen: boolean;
  isEditModalOpen: boolean;
  createModalDefaultDueDate: string | null;
  createModalDefaultListId: string | null;
  modalShakeTick: number;
  isSyncingToApi: boolean;
  pendingGuestData: PendingGuestData | null;
}

export interface TaskStoreActions {
  addTask(input: TaskInput): Promise<Task>;
  updateTask(id: string, patch: TaskPatch): Promise<void>;
  /** Swaps "done" and "todo"; resolves true when the service accepted the change. */
  toggleTaskStatus(id: string): Promise<boolean>;
  deleteTask(id: string): Promise<void>;
  addList(name: string, color?: string): Promise<void>;
  deleteList(id: string): Promise<void>;
  reorderInColumn(id: string, newIndex: number, column: ColumnId): Promise<void>;
  moveTask(id: string, column: string): Promise<void>;
  setCurrentList(id: string | null): void;
  setSearchQuery(query: string): void;
  setPriorityFilter(importance: Importance | null): void;
  setSelectedTask(id: string | null): void;
  setCreateModalOpen(open: boolean, defaultDueDate?: string | null, defaultListId?: string | null): void;
  setEditModalOpen(open: boolean): void;
  shakeModal(): void;
  isModalOpen(): boolean;
  loadFromApi(): Promise<void>;
  clearSyncError(): void;
  syncLocalToApi(): Promise<void>;
  loadTrash(): Promise<void>;
  restoreTask(id: string): Promise<void>;
  permanentDeleteTask(id: string): Promise<void>;
  getTaskById(id: string): Task | undefined;
  getOverdueTasksByColumn(column: ColumnId): Task[];
  getKanbanColumnTasks(column: ColumnId): Task[];
}

export type TaskStore = TaskStoreState & TaskStoreActions;

export const DEFAULT_TASK_STATE = Object.freeze({
  currentListId: null as string | null,
  searchQuery: '',
  priorityFilter: null as Importance | null,
  isLoading: false,
  syncError: null as string | null,
  selectedTaskId: null as string | null,
  isCreateModalOpen: false,
  isEditModalOpen: false,
  createModalDefaultDueDate: null as string | null,
  createModalDefaultListId: null as string | null,
  modalShakeTick: 0,
});

const SAVED_KEYS = ['tasks', 'lists', 'currentListId', 'searchQuery', 'priorityFilter', 'trashedTasks', 'pendingGuestData'] as const;
type Saved = Pick<TaskStoreState, (typeof SAVED_KEYS)[number]>;

function isWebViewOffline(): boolean {
  return typeof navigator !== 'undefined' && navigator.onLine === false;
}

const NETWORK_WORDS = ['network error', 'failed to fetch', 'connection', 'offline'];

export function friendlyError(failure: unknown, fallback: string): string {
  if (failure instanceof Error) {
    const msg = failure.message.toLowerCase();
    if (NETWORK_WORDS.some((w) => msg.includes(w)) && isWebViewOffline()) return OFFLINE_MESSAGE;
    return failure.message || fallback;
  }
  return fallback;
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function isTaskLike(value: unknown): value is Task {
  return isRecord(value) && typeof value.id === 'string' && value.id !== '';
}

function isListLike(value: unknown): value is TaskList {
  return isRecord(value) && typeof value.id === 'string' && value.id !== '';
}

function byOrder<T extends { order: number }>(items: T[]): T[] {
  return items
    .map((item, i) => ({ item, i }))
    .sort((a, b) => (Number(a.item.order) || 0) - (Number(b.item.order) || 0) || a.i - b.i)
    .map((x) => x.item);
}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

function isQuotaError(error: unknown): boolean {
  const name = (error as { name?: unknown } | null)?.name;
  return name === 'QuotaExceededError' || name === 'NS_ERROR_DOM_QUOTA_REACHED';
}

export type TaskStoreStorage = PersistStorage<Saved> & {
  /** Records the loaded store as what the entry holds (fields the load changed excepted). */
  settleLoaded(current: Saved): void;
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
export function createTaskStoreStorage(textStore: () => TextStore = localTextStore): TaskStoreStorage {
  let loaded: Record<string, unknown> | null = null;
  let lastSaved: Record<string, unknown> | null = null;
  // The entry's text as this window last read or wrote it.
  let lastText: string | null = null;
  const unchanged = (state: Saved) =>
    lastSaved !== null && SAVED_KEYS.every((key) => Object.is(state[key], (lastSaved as Record<string, unknown>)[key]));

  const write = (name: string, text: string, state: Saved) => {
    if (text !== lastText) textStore().setItem(name, text);
    lastText = text;
    lastSaved = { ...state };
  };

  return {
    getItem(name) {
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
      if (unchanged(value.state)) return;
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
    removeItem(name) {
      lastSaved = null;
      lastText = null;
      try {
        textStore().removeItem(name);
      } catch (error) {
        console.error(`[Storage] Failed to remove store "${name}":`, error);
      }
    },
  };
}

function validTaskArray(value: unknown): Task[] | null {
  return Array.isArray(value) && value.every(isTaskLike) ? (value as Task[]) : null;
}

function validListArray(value: unknown): TaskList[] | null {
  return Array.isArray(value) && value.every(isListLike) ? (value as TaskList[]) : null;
}

/** The readable items of a saved list; a damaged item is left out, not the whole list. */
function readableItems<T>(value: unknown, isItem: (v: unknown) => v is T, field: string): T[] | null {
  if (!Array.isArray(value)) return null;
  if (value.every(isItem)) return value as T[];
  const kept = value.filter(isItem);
  console.warn(`[taskStore] Ignoring ${value.length - kept.length} unreadable item(s) of saved field "${field}"`);
  return kept;
}

function validPending(value: unknown): PendingGuestData | null {
  if (!isRecord(value)) return null;
  const tasks = readableItems(value.tasks ?? [], isTaskLike, 'pendingGuestData.tasks');
  const lists = readableItems(value.lists ?? [], isListLike, 'pendingGuestData.lists');
  const trashedTasks = readableItems(value.trashedTasks ?? [], isTaskLike, 'pendingGuestData.trashedTasks');
  return tasks && lists && trashedTasks ? { tasks, lists, trashedTasks } : null;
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

/**
 * Undoes a refused change of one task: each changed field that still holds
 * the value the change gave it gets its earlier value back. Other tasks, and
 * fields changed since (by a reload or another action), are left as they are.
 */
export function undoTaskChange(tasks: Task[], before: Task, applied: TaskPatch): Task[] {
  return tasks.map((t) => {
    if (t.id !== before.id) return t;
    const next = { ...t } as Record<string, unknown>;
    let undone = false;
    for (const [key, value] of Object.entries(applied)) {
      if (!Object.is(next[key], value)) continue;
      if (Object.prototype.hasOwnProperty.call(before, key)) next[key] = (before as unknown as Record<string, unknown>)[key];
      else delete next[key];
      undone = true;
    }
    return undone ? (next as unknown as Task) : t;
  });
}

/** Puts a task whose deletion was refused back where it stood, unless it is back already. */
export function restoreDeletedTask(tasks: Task[], kept: Task[], id: string): Task[] {
  const index = kept.findIndex((t) => t.id === id);
  if (index < 0 || tasks.some((t) => t.id === id)) return tasks;
  const next = [...tasks];
  for (const follower of kept.slice(index + 1)) {
    const at = next.findIndex((t) => t.id === follower.id);
    if (at >= 0) {
      next.splice(at, 0, kept[index]);
      return next;
    }
  }
  next.push(kept[index]);
  return next;
}

function localFlag(): string | null {
  try {
    return localStorage.getItem(SYNCED_LOCAL_DATA_KEY);
  } catch {
    return null;
  }
}

function setLocalFlag(): void {
  try {
    localStorage.setItem(SYNCED_LOCAL_DATA_KEY, '1');
  } catch (error) {
    console.error('[taskStore] Failed to record the guest upload:', error);
  }
}

/** The fields a guest task carries into the account. */
function uploadInput(task: Task, listId: string | null, parentId: string | null): TaskInput {
  const input: TaskInput = {
    title: task.title,
    description: task.description,
    startDate: task.startDate,
    dueDate: task.dueDate,
    duration: task.duration,
    allDay: task.allDay,
    importance: task.importance,
    taskState: task.taskState,
    listId,
    tags: task.tags,
    parentId,
    countdownType: task.countdownType,
    countdownEnabled: task.countdownEnabled,
  };
  if (task.checklist !== null && task.checklist !== undefined) input.checklist = task.checklist;
  return input;
}

export interface TaskStoreOptions {
  textStore?: () => TextStore;
  /**
   * A window that shows one task (a sticky note) keeps only that task and its
   * subtasks, whatever the account holds, and never writes the shared entry:
   * its copy is partial. It takes up what other windows save.
   */
  scopeTaskId?: string | null;
}

/** The query of a sticky-note window's address (`#/sticky?…`), or null for any other window. */
export function noteAddressOf(hash: string): URLSearchParams | null {
  const match = /^#\/sticky(?:\?(.*))?$/.exec(hash);
  return match ? new URLSearchParams(match[1] ?? '') : null;
}

/** The task of a sticky-note window's address (`#/sticky?taskId=`), or null. */
export function noteTaskIdOf(hash: string): string | null {
  return noteAddressOf(hash)?.get('taskId') || null;
}

/**
 * The scope of the task store of the window at `hash`: its task on a note's
 * address, '' (no task yet) on a note prepared ahead without one, null for
 * every other window.
 */
export function noteScopeOf(hash: string): string | null {
  const note = noteAddressOf(hash);
  return note ? note.get('taskId') || '' : null;
}

/** The tasks a window scoped to `taskId` keeps: the task and its subtasks. */
export function tasksOfScope<T extends { id: string; parentId?: string | null }>(tasks: readonly T[], taskId: string): T[] {
  return tasks.filter((t) => t.id === taskId || t.parentId === taskId);
}

function scopeState<T extends Partial<TaskStore>>(state: T, taskId: string): T {
  if (!state || typeof state !== 'object') return state;
  const out = { ...state };
  if (Array.isArray(out.tasks)) out.tasks = tasksOfScope(out.tasks, taskId);
  if (Array.isArray(out.trashedTasks) && out.trashedTasks.length > 0) out.trashedTasks = [];
  if (out.pendingGuestData) out.pendingGuestData = null;
  return out;
}

function savedOf(state: TaskStore): Saved {
  const saved = {} as Saved;
  for (const key of SAVED_KEYS) (saved as Record<string, unknown>)[key] = state[key];
  return saved;
}

export function createTaskStore(options: TaskStoreOptions = {}) {
  let boardCache: { key: string; tasks: Task[]; board: BoardColumns } | null = null;
  const expansionCache: ExpansionCache = new WeakMap();
  // A scoped store (a note's) may be given its task later, once: a prepared
  // note starts scoped to no task at all ('').
  let scope = options.scopeTaskId ?? null;
  const scoped = scope !== null;
  const fullStorage = createTaskStoreStorage(options.textStore);
  const storage: TaskStoreStorage = scoped
    ? { ...fullStorage, setItem: () => undefined, removeItem: () => undefined }
    : fullStorage;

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

        const store: TaskStore = {
          tasks: [],
          lists: [],
          trashedTasks: [],
          ...DEFAULT_TASK_STATE,
          isSyncingToApi: false,
          pendingGuestData: null,

          async addTask(input) {
            let created: unknown;
            try {
              created = await taskApi.create(input);
              if (!isTaskLike(created)) throw new Error(INVALID_ANSWER_MESSAGE);
            } catch (failure) {
              const text = friendlyError(failure, '创建任务失败');
              set({ syncError: text });
              throw new Error(text);
            }
            const task = created as Task;
            set({ tasks: byOrder([...get().tasks.filter((t) => t.id !== task.id), task]), syncError: null });
            return task;
          },

          async updateTask(id, patch) {
            const before = get().tasks.find((t) => t.id === id);
            const local: TaskPatch = { ...patch };
            if (patch.taskState === 'done') local.completedAt = new Date().toISOString();
            else if (patch.taskState === 'todo') local.completedAt = null;
            if (before) set({ tasks: get().tasks.map((t) => (t.id === id ? { ...t, ...local } : t)) });
            try {
              await taskApi.update(id, patch);
              set({ syncError: null });
            } catch (failure) {
              const text = friendlyError(failure, '更新任务失败');
              set({ tasks: before ? undoTaskChange(get().tasks, before, local) : get().tasks, syncError: text });
              throw new Error(text);
            }
          },

          async toggleTaskStatus(id) {
            const task = get().tasks.find((t) => t.id === id);
            const taskState = task?.taskState === 'done' ? 'todo' : 'done';
            const completedAt = taskState === 'done' ? new Date().toISOString() : null;
            set({ tasks: get().tasks.map((t) => (t.id === id ? { ...t, taskState, completedAt } : t)) });
            if (!task) return false;
            try {
              await taskApi.update(id, { taskState });
              return true;
            } catch (failure) {
              set({ syncError: friendlyError(failure, '同步失败') });
              return false;
            }
          },

          async deleteTask(id) {
            const kept = get().tasks;
            set({ tasks: kept.filter((t) => t.id !== id), syncError: null });
            try {
              await taskApi.remove(id);
            } catch (failure) {
              set({ tasks: restoreDeletedTask(get().tasks, kept, id), syncError: friendlyError(failure, '删除任务失败') });
              throw failure;
            }
          },

          async addList(name, color = DEFAULT_LIST_COLOR) {
            let created: unknown;
            try {
              created = await taskListApi.create({ name, color });
              if (!isListLike(created)) throw new Error(INVALID_ANSWER_MESSAGE);
            } catch (failure) {
              const text = friendlyError(failure, '创建清单失败');
              set({ syncError: text });
              throw new Error(text);
            }
            const list = created as TaskList;
            set({
              lists: byOrder([...get().lists.filter((l) => l.id !== list.id), list]),
              currentListId: list.id,
              syncError: null,
            });
          },

          async deleteList(id) {
            set({
              lists: get().lists.filter((l) => l.id !== id),
              currentListId: get().currentListId === id ? null : get().currentListId,
            });
            try {
              await taskListApi.remove(id);
              set({ syncError: null });
            } catch (failure) {
              const text = friendlyError(failure, '删除清单失败');
              set({ syncError: text });
              throw new Error(text);
            }
          },

          async reorderInColumn(id, newIndex, column) {
            if (!isColumnId(column)) return;
            const result = computeReorder(get().tasks, id, newIndex, column);
            if (!result) return;
            set({ tasks: result.tasks });
            // Every renumbered task is saved, so the arrangement survives a reload.
            await Promise.all(
              result.changed.map(({ id: changedId, order }) =>
                taskApi.update(changedId, { order }).catch((failure: unknown) => {
                  console.warn('[taskStore] saving order failed:', failure);
                }),
              ),
            );
          },

          async moveTask(id, column) {
            const task = get().tasks.find((t) => t.id === id);
            if (!task) return;
            await get().updateTask(id, computeMove(task, column));
          },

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

          async loadFromApi() {
            for (let attempt = 1; ; attempt++) {
              if (isWebViewOffline()) {
                set({ isLoading: false, syncError: null });
                return;
              }
              set({ isLoading: true, syncError: null });
              try {
                const [tasks, lists] = await Promise.all([taskApi.list(), taskListApi.list()]);
                // The offline layer's cached answer is not news from the service.
                const unreached = localReadFailure(tasks) ?? localReadFailure(lists);
                if (unreached !== undefined) throw unreached;
                const validTasks = validTaskArray(tasks);
                const validLists = validListArray(lists);
                if (!validTasks || !validLists) throw new Error(INVALID_ANSWER_MESSAGE);
                // A chosen list that no longer exists would leave the board empty under "全部任务".
                const current = get().currentListId;
                const listGone = current !== null && !validLists.some((l) => l.id === current);
                set({ tasks: validTasks, lists: validLists, isLoading: false, ...(listGone ? { currentListId: null } : {}) });
                return;
              } catch (failure) {
                const message = failure instanceof Error ? failure.message : '';
                const transient = failure instanceof Error && /Network error|Failed to fetch|connection/.test(message);
                if (transient && attempt < LOAD_ATTEMPTS) {
                  set({ syncError: SYNC_RETRY_MESSAGE, isLoading: true });
                  await sleep(LOAD_RETRY_DELAY_MS);
                  continue;
                }
                set({ syncError: failure instanceof Error ? message || '同步失败' : '同步失败', isLoading: false });
                return;
              }
            }
          },

          clearSyncError() {
            set({ syncError: null });
          },

          async syncLocalToApi() {
            const s = get();
            if (s.isSyncingToApi || localFlag() === '1') return;
            const source: PendingGuestData = s.pendingGuestData ?? {
              tasks: s.tasks,
              lists: s.lists,
              trashedTasks: s.trashedTasks,
            };
            if (!source.tasks.length && !source.lists.length && !source.trashedTasks.length) return;

            // What has not reached the account yet, with the ids already given
            // to what has; saved as it changes so that nothing is lost and
            // nothing is sent twice, also across attempts.
            const pending: PendingGuestData = {
              tasks: [...source.tasks],
              lists: [...source.lists],
              trashedTasks: [...source.trashedTasks],
              listIds: { ...source.listIds },
              taskIds: { ...source.taskIds },
            };
            const listIds = pending.listIds!;
            const taskIds = pending.taskIds!;
            const savePending = () =>
              set({
                pendingGuestData: {
                  tasks: [...pending.tasks],
                  lists: [...pending.lists],
                  trashedTasks: [...pending.trashedTasks],
                  listIds: { ...listIds },
                  taskIds: { ...taskIds },
                },
              });
            const drop = <T>(items: T[], item: T) => {
              const i = items.indexOf(item);
              if (i >= 0) items.splice(i, 1);
            };
            const own = (map: Record<string, string>, id: string) => Object.prototype.hasOwnProperty.call(map, id);

            set({ isSyncingToApi: true });
            savePending();
            try {
              await get().loadFromApi();
              // Without the account's lists the upload cannot map them; try again later.
              if (get().syncError !== null || isWebViewOffline()) throw new Error(get().syncError ?? OFFLINE_MESSAGE);

              const waitingLists = new Set<string>();
              for (const list of source.lists) {
                try {
                  const existing = get().lists.find((l) => l.name === list.name);
                  if (existing) {
                    listIds[list.id] = existing.id;
                  } else {
                    const created = await guestUploadApi.createList(list.name, list.color);
                    if (!isListLike(created)) throw new Error(INVALID_ANSWER_MESSAGE);
                    listIds[list.id] = created.id;
                  }
                  drop(pending.lists, list);
                  savePending();
                } catch (failure) {
                  waitingLists.add(list.id);
                  console.error('[taskStore] sync list failed:', failure);
                }
              }

              // Live and trashed tasks together, parents first, so that every
              // subtask (a live one of a trashed parent too) names its parent.
              type Item = { task: Task; trashed: boolean };
              const items: Item[] = [
                ...source.tasks.map((task) => ({ task, trashed: false })),
                ...source.trashedTasks.map((task) => ({ task, trashed: true })),
              ];
              const pendingIds = new Set(items.map((item) => item.task.id));
              const failed = new Set<string>();
              let uploaded = 0;

              const upload = async ({ task, trashed }: Item, parentId: string | null): Promise<void> => {
                let id = own(taskIds, task.id) ? taskIds[task.id] : null;
                if (id === null) {
                  const listId = task.listId && own(listIds, task.listId) ? listIds[task.listId] : null;
                  const created = await guestUploadApi.createTask(uploadInput(task, listId, parentId));
                  if (!isTaskLike(created)) throw new Error(INVALID_ANSWER_MESSAGE);
                  id = created.id;
                  taskIds[task.id] = id;
                  savePending();
                  if (task.taskState === 'done') {
                    try {
                      await guestUploadApi.completeTask(id);
                    } catch (failure) {
                      console.error('[taskStore] sync task failed:', failure);
                    }
                  }
                }
                // A trashed task counts as uploaded once it is in the account's trash.
                if (trashed) await guestUploadApi.trashTask(id);
                drop(trashed ? pending.trashedTasks : pending.tasks, task);
                uploaded++;
                savePending();
              };

              let waiting = items;
              while (waiting.length) {
                const parentKnown = (t: Task) =>
                  !t.parentId || own(taskIds, t.parentId) || failed.has(t.parentId) || !pendingIds.has(t.parentId);
                const ready = waiting.filter((item) => parentKnown(item.task));
                // A cycle of parents: take them as they come.
                const batch = ready.length ? ready : waiting;
                for (const item of batch) {
                  const { task } = item;
                  const parent = task.parentId;
                  // A task waits for a parent or a list that has not reached the account.
                  if ((parent && failed.has(parent)) || (task.listId && waitingLists.has(task.listId))) {
                    failed.add(task.id);
                    continue;
                  }
                  try {
                    await upload(item, parent && own(taskIds, parent) ? taskIds[parent] : null);
                  } catch (failure) {
                    failed.add(task.id);
                    console.error(item.trashed ? '[taskStore] sync trashed task failed:' : '[taskStore] sync task failed:', failure);
                  }
                }
                waiting = waiting.filter((item) => !batch.includes(item));
              }

              const complete = !pending.tasks.length && !pending.lists.length && !pending.trashedTasks.length;
              set({
                tasks: [],
                lists: [],
                trashedTasks: [],
                currentListId: null,
                pendingGuestData: complete ? null : { ...pending, listIds: { ...listIds }, taskIds: { ...taskIds } },
              });
              if (complete) setLocalFlag();
              else console.warn('[taskStore] guest upload incomplete; kept for the next attempt:', waitingLists.size, failed.size, uploaded);
              await get().loadFromApi();
              if (!complete) set({ syncError: GUEST_UPLOAD_INCOMPLETE_MESSAGE });
            } catch (failure) {
              console.error('[taskStore] syncLocalDataToApi failed:', failure);
              set({ syncError: GUEST_UPLOAD_INCOMPLETE_MESSAGE });
            } finally {
              set({ isSyncingToApi: false });
            }
          },

          async loadTrash() {
            try {
              const trashed = await taskApi.listTrash();
              const valid = validTaskArray(trashed);
              if (!valid) throw new Error(INVALID_ANSWER_MESSAGE);
              set({ trashedTasks: valid });
            } catch (failure) {
              set({ syncError: friendlyError(failure, '加载回收站失败') });
            }
          },

          async restoreTask(id) {
            const trashed = get().trashedTasks.find((t) => t.id === id);
            set({ trashedTasks: get().trashedTasks.filter((t) => t.id !== id) });
            try {
              const restored = await taskApi.restore(id);
              const task: Task | null = isTaskLike(restored)
                ? restored
                : trashed
                  ? { ...trashed, deletedAt: null }
                  : null;
              if (task) set({ tasks: byOrder([...get().tasks.filter((t) => t.id !== task.id), task]) });
            } catch (failure) {
              set({ syncError: friendlyError(failure, '恢复任务失败') });
            }
          },

          async permanentDeleteTask(id) {
            set({ trashedTasks: get().trashedTasks.filter((t) => t.id !== id) });
            try {
              await taskApi.permanentDelete(id);
            } catch (failure) {
              set({ syncError: friendlyError(failure, '永久删除失败') });
            }
          },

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
          return scoped ? scopeState(merged, scope!) : merged;
        },
      },
    ),
  );
  // The entry is read at creation (synchronously); only later changes are written.
  storage.settleLoaded(savedOf(useStore.getState()));
  if (scoped && typeof window !== 'undefined') {
    window.addEventListener('storage', (event: StorageEvent) => {
      if (event.key === TASK_STORE_KEY || event.key === null) void useStore.persist.rehydrate();
    });
  }
  /** Gives a store scoped to no task yet its task, read from the saved entry; false when it has one. */
  const takeScope = (taskId: string): boolean => {
    if (scope !== '' || !taskId) return false;
    scope = taskId;
    void useStore.persist.rehydrate();
    return true;
  };
  return Object.assign(useStore, { takeScope });
}

export const useTaskStore = createTaskStore({
  scopeTaskId: typeof window !== 'undefined' ? noteScopeOf(window.location.hash) : null,
});

