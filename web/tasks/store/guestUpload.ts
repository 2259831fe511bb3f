// Moving what a guest made into the account after sign-in, once: each list and
// task is created in the account with every field the service keeps, then its
// reminders, dependencies and history; what has not arrived yet is kept.
import { endGuestSession, guestSessionClient } from '../../foundation/auth/guestSession';
import { rawTaskApi, rawTaskListApi } from '../api/taskApi';
import type { Task, TaskInput } from '../model/types';
import { guestTaskApi, readExtras, uploadInput, writeExtras } from './guestCarry';
import { isListLike, isTaskLike } from './records';
import type { PendingGuestData, StoreAccess } from './state';
import { INVALID_ANSWER_MESSAGE, isWebViewOffline, OFFLINE_MESSAGE } from './sync';

export { uploadInput } from './guestCarry';

/** Left by earlier versions, which uploaded a guest's data once per device. */
export const SYNCED_LOCAL_DATA_KEY = 'quillet_has_synced_local_data';
export const GUEST_UPLOAD_INCOMPLETE_MESSAGE = '部分本地数据未能上传到账户，将在下次同步时重试';

/** A create's key from the guest record it uploads: sent again, it is not made twice. */
function uploadKey(guestId: string | undefined): { key: string } | undefined {
  return guestId && /^[\x21-\x7e]{1,150}$/.test(guestId) ? { key: `guest-upload-${guestId}` } : undefined;
}

/**
 * The service calls of the guest upload, in one place. They go to the service
 * itself, never through the offline queue: a local answer must not count as
 * uploaded.
 */
export const guestUploadApi = {
  createList: (name: string, color: string, guestId?: string) => rawTaskListApi.create({ name, color }, uploadKey(guestId)),
  createTask: (input: TaskInput, guestId?: string) => rawTaskApi.create(input, uploadKey(guestId)),
  completeTask: (id: string) => rawTaskApi.update(id, { taskState: 'done' }),
  trashTask: (id: string) => rawTaskApi.remove(id),
  account: rawTaskApi,
  guest: async (guestId: string | undefined) => (guestId ? guestTaskApi(await guestSessionClient(guestId)) : null),
  endGuest: (guestId: string) => endGuestSession(guestId),
};

/** Told when a guest's task has its id in the account, with the guest's note record of it (if any). */
export type ArrivalHook = (guestId: string, accountId: string, note: unknown) => void;

let arrival: ArrivalHook = () => undefined;

/** The page's start-up moves the notes of arriving tasks. */
export function setGuestArrivalHook(hook: ArrivalHook): void {
  arrival = hook;
}

/** Uploads the guest data (or what is left of it) to the account. */
export async function uploadGuestData({ get, set, sameAccount }: StoreAccess): Promise<void> {
  const s = get();
  // Only what a guest handed over: the account's own data is never guest data.
  const source = s.pendingGuestData;
  if (s.isSyncingToApi || !source) return;
  const still = sameAccount();

  // What has not reached the account yet, with the ids already given
  // to what has; saved as it changes so that nothing is lost and
  // nothing is sent twice, also across attempts.
  const pending: PendingGuestData = {
    tasks: [...source.tasks],
    lists: [...source.lists],
    trashedTasks: [...source.trashedTasks],
    listIds: { ...source.listIds },
    taskIds: { ...source.taskIds },
    ...(source.fromAccount !== undefined ? { fromAccount: source.fromAccount } : {}),
    notes: { ...source.notes },
    queuedReminders: { ...source.queuedReminders },
    extrasDone: [...(source.extrasDone ?? [])],
  };
  const listIds = pending.listIds!;
  const taskIds = pending.taskIds!;
  const notes = pending.notes!;
  const extrasDone = pending.extrasDone!;
  const snapshot = (): PendingGuestData => ({
    ...pending,
    tasks: [...pending.tasks],
    lists: [...pending.lists],
    trashedTasks: [...pending.trashedTasks],
    listIds: { ...listIds },
    taskIds: { ...taskIds },
    notes: { ...notes },
    extrasDone: [...extrasDone],
  });
  // Progress is saved only while the store holds the same account.
  const savePending = () => {
    if (still()) set({ pendingGuestData: snapshot() });
  };
  const arrived = (guestId: string, id: string) => {
    const note = Object.prototype.hasOwnProperty.call(notes, guestId) ? notes[guestId] : undefined;
    delete notes[guestId];
    arrival(guestId, id, note);
  };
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
          const created = await guestUploadApi.createList(list.name, list.color, list.id);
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
        const created = await guestUploadApi.createTask(uploadInput(task, listId, parentId), task.id);
        if (!isTaskLike(created)) throw new Error(INVALID_ANSWER_MESSAGE);
        id = created.id;
        taskIds[task.id] = id;
        savePending();
        // A service that takes a new task as open is told it is done.
        if (task.taskState === 'done' && created.taskState !== 'done') {
          try {
            await guestUploadApi.completeTask(id);
          } catch (failure) {
            console.error('[taskStore] sync task failed:', failure);
          }
        }
      }
      if (!trashed && Object.prototype.hasOwnProperty.call(notes, task.id)) {
        arrived(task.id, id);
        savePending();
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

    // Reminders, dependencies and history, once every task has its new id.
    const guest = await guestUploadApi.guest(pending.fromAccount);
    const idOf = (guestId: string) => (own(taskIds, guestId) ? taskIds[guestId] : null);
    let extrasMissing = false;
    for (const { task } of items) {
      const id = idOf(task.id);
      if (!id || extrasDone.includes(task.id)) continue;
      try {
        const extras = await readExtras(guest, task, pending.queuedReminders?.[task.id] ?? []);
        // A dependency on a task still on its way waits for the next attempt.
        if (extras.dependsOn.some((d) => !idOf(d) && pendingIds.has(d))) {
          extrasMissing = true;
          continue;
        }
        await writeExtras(guestUploadApi.account, id, extras, idOf);
        extrasDone.push(task.id);
        savePending();
      } catch (failure) {
        extrasMissing = true;
        console.error('[taskStore] sync task details failed:', failure);
      }
    }

    const complete = !pending.tasks.length && !pending.lists.length && !pending.trashedTasks.length && !extrasMissing;
    if (!still()) return;
    set({ pendingGuestData: complete ? null : snapshot() });
    if (complete && pending.fromAccount) void guestUploadApi.endGuest(pending.fromAccount).catch(() => undefined);
    if (!complete) console.warn('[taskStore] guest upload incomplete; kept for the next attempt:', waitingLists.size, failed.size, uploaded);
    await get().loadFromApi();
    if (!complete && still()) set({ syncError: GUEST_UPLOAD_INCOMPLETE_MESSAGE });
  } catch (failure) {
    console.error('[taskStore] syncLocalDataToApi failed:', failure);
    if (still()) set({ syncError: GUEST_UPLOAD_INCOMPLETE_MESSAGE });
  } finally {
    if (still()) set({ isSyncingToApi: false });
  }
}
