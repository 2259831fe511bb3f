// The offline queue's entries, saved in the entry shared with the sticky-note
// records ("pendingOperations" of quillet-desktop-store). Each window saves by
// merging its own changes into what is stored, and takes up what other
// windows write.
import { create, type StoreApi, type UseBoundStore } from 'zustand';
import { persist } from 'zustand/middleware';
import {
  accountKey,
  createSharedEntry,
  deepEqual,
  DESKTOP_STORE_KEY,
  listenToEntry,
  localTextStore,
  PERSIST_VERSION,
  rebindStore,
  type EntryPart,
  type TextStore,
} from '../../foundation/storage';

/** Failed replays after which an entry is no longer sent. */
export const MAX_RETRIES = 3;

export type PendingMethod = 'POST' | 'PATCH' | 'DELETE';

export interface PendingOperation {
  method: PendingMethod;
  path: string;
  body?: unknown;
  id: string;
  retryCount: number;
  createdAt: number;
  /** The local id of the record a queued create made; replaced by the service's id on replay. */
  localId?: string;
  /** Why its last replay was refused (kept with it, shown once the queue gives up on it). */
  failure?: string;
}

export interface NewPendingOperation {
  method: PendingMethod;
  path: string;
  body?: unknown;
  localId?: string;
}

export interface QueueState {
  isOffline: boolean;
  pendingOperations: PendingOperation[];

  setOffline(offline: boolean): void;
  /** Fails (and keeps nothing) when the storage does not take the entry. */
  addPendingOperation(operation: NewPendingOperation): void;
  removePendingOperation(id: string): void;
  /** Counts a refused replay, with the refusal's text. */
  incrementRetry(id: string, failure?: string): void;
  /** Puts the entries given up on back in line, to be sent again. */
  retryGivenUp(): void;
  /** Drops the entries given up on; returns them. */
  discardGivenUp(): PendingOperation[];
  clearPendingOperations(): void;
  /** Replaces the queue with a rewritten copy of itself (same entries, same order). */
  replacePendingOperations(operations: PendingOperation[]): void;
}

interface QueueSaved {
  pendingOperations: PendingOperation[];
}

/** Whether the queue gave up on an entry: it is no longer sent, and waits for the person to retry or drop it. */
export function isGivenUp(op: { retryCount: number }): boolean {
  return op.retryCount >= MAX_RETRIES;
}

function hexSuffix(): string {
  const c = globalThis.crypto as Crypto | undefined;
  if (typeof c?.randomUUID === 'function') return c.randomUUID().replace(/-/g, '').slice(0, 5);
  return Math.floor(Math.random() * 0x100000).toString(16).padStart(5, '0');
}

export function pendingOperationId(method: string, path: string, now: number): string {
  return `${method}-${path.replace(/\//g, '-')}-${now}-${hexSuffix()}`;
}

/** Merges per entry id; order: theirs first, then entries new in mine. */
export function mergePendingOperations(
  base: PendingOperation[],
  mine: PendingOperation[],
  theirs: PendingOperation[],
): PendingOperation[] {
  const baseById = new Map(base.map((op) => [op.id, op]));
  const mineById = new Map(mine.map((op) => [op.id, op]));
  const result: PendingOperation[] = [];
  const seen = new Set<string>();
  for (const op of theirs) {
    seen.add(op.id);
    const before = baseById.get(op.id);
    const now = mineById.get(op.id);
    if (before && !now) continue; // removed here
    if (now && (!before || !deepEqual(before, now))) result.push(now);
    else result.push(op);
  }
  for (const op of mine) {
    if (seen.has(op.id)) continue;
    // Present in base but gone from theirs: another window finished it.
    if (baseById.has(op.id)) continue;
    result.push(op);
  }
  return result;
}

function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

const queuePart: EntryPart<QueueSaved> = {
  key: DESKTOP_STORE_KEY,
  fields: ['pendingOperations'],
  empty: () => ({ pendingOperations: [] }),
  read(state) {
    const ops = state?.pendingOperations;
    if (!Array.isArray(ops)) return { pendingOperations: [] };
    return { pendingOperations: ops.filter((op): op is PendingOperation => isPlainObject(op) && typeof op.id === 'string') };
  },
  merge: (base, mine, theirs) => ({
    pendingOperations: mergePendingOperations(base.pendingOperations, mine.pendingOperations, theirs.pendingOperations),
  }),
  damaged: (state) =>
    state.pendingOperations !== undefined &&
    (!Array.isArray(state.pendingOperations) ||
      state.pendingOperations.some((op) => !isPlainObject(op) || typeof op.id !== 'string')),
};

export interface QueueStoreOptions {
  /** Text storage under the entry (local storage by default). */
  textStore?: () => TextStore;
  /** Listen for other windows' writes (the window's "storage" event). */
  listenToOtherWindows?: boolean;
  /** The account whose changes it holds (null: none yet); without it, the entry of no account. */
  accountId?: string | null;
}

export type QueueStore = UseBoundStore<StoreApi<QueueState>> & {
  /** Takes up the stored entry as another window left it. */
  syncFromStorage(): void;
  /** The account whose changes these are (null: none, nothing is kept or sent). */
  accountId(): string | null;
  /** Holds the changes of another account (null: of none). */
  bindAccount(accountId: string | null): void;
};

const keyOf = (accountId: string | null | undefined) =>
  accountId === undefined ? DESKTOP_STORE_KEY : accountId === null ? null : accountKey(DESKTOP_STORE_KEY, accountId);

export function createQueueStore(options: QueueStoreOptions = {}): QueueStore {
  let account = options.accountId;
  const entry = createSharedEntry(queuePart, options.textStore ?? localTextStore, keyOf(account));
  const savedOf = (state: QueueState): QueueSaved => ({ pendingOperations: state.pendingOperations });

  const store = create<QueueState>()(
    persist(
      (set, get) => ({
        isOffline: false,
        pendingOperations: [],

        setOffline(offline) {
          set({ isOffline: offline });
        },
        addPendingOperation({ method, path, body, localId }) {
          const now = Date.now();
          const operation: PendingOperation = {
            method,
            path,
            ...(body !== undefined ? { body } : {}),
            id: pendingOperationId(method, path, now),
            retryCount: 0,
            createdAt: now,
            ...(localId !== undefined ? { localId } : {}),
          };
          const before = get().pendingOperations;
          set({ pendingOperations: [...before, operation] });
          // A change the storage did not take is not shown as saved: its caller undoes it.
          const failure = entry.takeWriteFailure();
          if (failure) {
            set({ pendingOperations: before });
            entry.takeWriteFailure();
            throw new Error(failure);
          }
        },
        removePendingOperation(id) {
          set({ pendingOperations: get().pendingOperations.filter((op) => op.id !== id) });
        },
        incrementRetry(id, failure) {
          set({
            pendingOperations: get().pendingOperations.map((op) =>
              op.id === id ? { ...op, retryCount: op.retryCount + 1, ...(failure !== undefined ? { failure } : {}) } : op,
            ),
          });
        },
        retryGivenUp() {
          const ops = get().pendingOperations;
          if (!ops.some(isGivenUp)) return;
          set({
            pendingOperations: ops.map((op) => {
              if (!isGivenUp(op)) return op;
              const back: PendingOperation = { ...op, retryCount: 0 };
              delete back.failure;
              return back;
            }),
          });
        },
        discardGivenUp() {
          const ops = get().pendingOperations;
          const dropped = ops.filter(isGivenUp);
          if (dropped.length > 0) set({ pendingOperations: ops.filter((op) => !isGivenUp(op)) });
          return dropped;
        },
        clearPendingOperations() {
          set({ pendingOperations: [] });
        },
        replacePendingOperations(operations) {
          set({ pendingOperations: operations });
        },
      }),
      {
        name: DESKTOP_STORE_KEY,
        version: PERSIST_VERSION,
        storage: entry.storage,
        partialize: savedOf,
        merge: (persisted, current) => {
          const saved = persisted as QueueSaved | undefined;
          return saved ? { ...current, pendingOperations: saved.pendingOperations } : current;
        },
      },
    ),
  ) as unknown as QueueStore;

  entry.onAdopt((saved) => store.setState({ pendingOperations: saved.pendingOperations }));
  store.syncFromStorage = () => {
    const merged = entry.sync(savedOf(store.getState()));
    if (merged) store.setState({ pendingOperations: merged.pendingOperations });
  };
  store.accountId = () => (account === undefined ? null : account);
  store.bindAccount = (accountId) => {
    account = accountId;
    rebindStore(entry, keyOf(accountId), store, () => store.setState({ pendingOperations: [] }));
  };
  if (options.listenToOtherWindows !== false) listenToEntry(entry.key, store.syncFromStorage);

  return store;
}

/** Bound to the signed-in account by the page's start-up. */
export const useQueueStore = createQueueStore({ accountId: null });
