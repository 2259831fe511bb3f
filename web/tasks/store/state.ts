// The task store's state and actions, and what it starts with.
import type { Importance, ReminderInput, Task, TaskInput, TaskList, TaskPatch } from '../model/types';
import type { ColumnId } from '../buckets/buckets';

/** Guest data that has not reached the account yet (kept until it does). */
export interface PendingGuestData {
  tasks: Task[];
  lists: TaskList[];
  trashedTasks: Task[];
  /** Guest list id to account list id, for lists already uploaded. */
  listIds?: Record<string, string>;
  /** Guest task id to account task id, for tasks already created. */
  taskIds?: Record<string, string>;
  /** The guest account the data comes from (its session reads what it keeps at the service). */
  fromAccount?: string;
  /** The guest's sticky-note records by guest task id, waiting for their tasks' new ids. */
  notes?: Record<string, unknown>;
  /** Reminders the guest made offline, by guest task id. */
  queuedReminders?: Record<string, ReminderInput[]>;
  /** Guest task ids whose reminders, dependencies and history are in the account. */
  extrasDone?: string[];
}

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

/** What a factory of store actions works with. */
export interface StoreAccess {
  get(): TaskStore;
  set(partial: Partial<TaskStore>): void;
  /** Taken when work starts: answers whether the store still holds the same account's data. */
  sameAccount(): () => boolean;
}

/** The store holding no account's data. */
export const ACCOUNT_FREE_STATE = Object.freeze({
  tasks: [] as Task[],
  lists: [] as TaskList[],
  trashedTasks: [] as Task[],
  pendingGuestData: null as PendingGuestData | null,
  isSyncingToApi: false,
  ...DEFAULT_TASK_STATE,
});
