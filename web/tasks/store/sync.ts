// Reading the task data from the service, and the texts of failures.
import { deepEqual } from '../../foundation/storage';
import { taskApi, taskListApi } from '../api/taskApi';
import { localReadFailure } from '../offline/localAnswers';
import { overlayPending } from '../offline/overlay';
import { useQueueStore } from '../offline/queueStore';
import { validListArray, validTaskArray } from './records';
import type { StoreAccess } from './state';

export const SYNC_RETRY_MESSAGE = '网络恢复中，正在同步...';
export const OFFLINE_MESSAGE = '当前离线，请检查网络连接后重试';
export const INVALID_ANSWER_MESSAGE = '服务返回的数据无效';
const LOAD_RETRY_DELAY_MS = 2000;
const LOAD_ATTEMPTS = 3;

export function isWebViewOffline(): boolean {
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

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/**
 * The answer's records, each the one already held where it has not changed,
 * and the held list itself where nothing has: a load that brings nothing new
 * draws nothing again and writes nothing.
 */
export function keepUnchanged<T extends { id: string }>(held: readonly T[], answer: T[]): T[] {
  const byId = new Map(held.map((record) => [record.id, record]));
  let same = held.length === answer.length;
  const kept = answer.map((record, i) => {
    const old = byId.get(record.id);
    const keep = old !== undefined && deepEqual(old, record) ? old : record;
    if (keep !== held[i]) same = false;
    return keep;
  });
  return same ? (held as T[]) : kept;
}

/** Replaces the tasks and lists by the service's, trying again while the network recovers. */
export async function loadFromService({ get, set, sameAccount }: StoreAccess): Promise<void> {
  const still = sameAccount();
  for (let attempt = 1; ; attempt++) {
    if (!still()) return;
    if (isWebViewOffline()) {
      set({ isLoading: false, syncError: null });
      return;
    }
    set({ isLoading: true, syncError: null });
    try {
      const [tasks, lists] = await Promise.all([taskApi.list(), taskListApi.list()]);
      // Read for an account that has signed out since.
      if (!still()) return;
      // The offline layer's cached answer is not news from the service.
      const unreached = localReadFailure(tasks) ?? localReadFailure(lists);
      if (unreached !== undefined) throw unreached;
      const validTasks = validTaskArray(tasks);
      const validLists = validListArray(lists);
      if (!validTasks || !validLists) throw new Error(INVALID_ANSWER_MESSAGE);
      // A chosen list that no longer exists would leave the board empty under "全部任务".
      const current = get().currentListId;
      const listGone = current !== null && !validLists.some((l) => l.id === current);
      // What still waits in the queue stays on screen over the service's older state.
      const laid = overlayPending({ tasks: validTasks, lists: validLists }, useQueueStore.getState().pendingOperations);
      const held = get();
      set({
        tasks: keepUnchanged(held.tasks, laid.tasks),
        lists: keepUnchanged(held.lists, laid.lists),
        isLoading: false,
        ...(listGone ? { currentListId: null } : {}),
      });
      return;
    } catch (failure) {
      if (!still()) return;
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
}
