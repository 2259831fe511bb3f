// The changes the task store sends to the service: applied on screen first,
// undone when the service refuses.
import { computeMove, computeReorder, isColumnId } from '../buckets/buckets';
import { taskApi, taskListApi } from '../api/taskApi';
import type { Task, TaskList, TaskPatch } from '../model/types';
import { DEFAULT_LIST_COLOR } from '../model/types';
import { byOrder, isListLike, isTaskLike, validTaskArray } from './records';
import type { StoreAccess, TaskStoreActions } from './state';
import { friendlyError, INVALID_ANSWER_MESSAGE } from './sync';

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

type Changes = Pick<
  TaskStoreActions,
  | 'addTask'
  | 'updateTask'
  | 'toggleTaskStatus'
  | 'deleteTask'
  | 'addList'
  | 'deleteList'
  | 'reorderInColumn'
  | 'moveTask'
  | 'loadTrash'
  | 'restoreTask'
  | 'permanentDeleteTask'
>;

export function taskChanges({ get, set, sameAccount }: StoreAccess): Changes {
  return {
    async addTask(input) {
      const still = sameAccount();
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
      if (still()) set({ tasks: byOrder([...get().tasks.filter((t) => t.id !== task.id), task]), syncError: null });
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
        // Refused (or not saved): the card goes back to what the service holds.
        set({ tasks: undoTaskChange(get().tasks, task, { taskState, completedAt }), syncError: friendlyError(failure, '同步失败') });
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
      // A task in the trash keeps no note on the desktop.
      const bridge = typeof window !== 'undefined' ? window.electronAPI : undefined;
      if (bridge?.isStuck(id)) bridge.closeStickyWindow(id).catch(() => undefined);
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
  };
}
