// Sticky-note records and the offline queue, shared by every window through
// one local-storage entry. Each window saves by merging its own changes into
// what is stored, and takes up what other windows write.
import { create, type StoreApi, type UseBoundStore } from 'zustand';
import { persist, type PersistStorage, type StorageValue } from 'zustand/middleware';
import { localTextStore, parsePersistedEntry, PERSIST_VERSION, type TextStore } from '../../foundation/storage';
import type { StickyRecords } from '../../foundation/bridge';
import { deepEqual, emptySaved, mergeSaved, normalizeSaved, type DesktopSaved } from './merge';
import type { PendingOperation, StickyNoteSettings, StickyPosition, StickySize } from './types';

export type { PendingOperation, PendingMethod, StickyNoteSettings, StickyPosition, StickySize } from './types';

export const DESKTOP_STORE_KEY = 'quillet-desktop-store';

export const DEFAULT_STICKY_NOTE: Readonly<StickyNoteSettings> = Object.freeze({
  color: '#FEF9C3',
  alwaysOnTop: true,
});

export interface NewPendingOperation {
  method: PendingOperation['method'];
  path: string;
  body?: unknown;
  localId?: string;
}

export interface DesktopState {
  stickyNotes: Record<string, StickyNoteSettings>;
  isOffline: boolean;
  pendingOperations: PendingOperation[];

  stickTask(taskId: string): void;
  unstickTask(taskId: string): void;
  toggleSticky(taskId: string): boolean;
  isStuck(taskId: string): boolean;
  setStickyColor(taskId: string, color: string): void;
  setStickyAlwaysOnTop(taskId: string, alwaysOnTop: boolean): void;
  setStickyPosition(taskId: string, position: StickyPosition): void;
  setStickySize(taskId: string, size: StickySize): void;

  setOffline(offline: boolean): void;
  addPendingOperation(operation: NewPendingOperation): void;
  removePendingOperation(id: string): void;
  incrementRetry(id: string): void;
  clearPendingOperations(): void;
  /** Replaces the queue with a rewritten copy of itself (same entries, same order). */
  replacePendingOperations(operations: PendingOperation[]): void;
}

const hasOwn = (o: object, k: string) => Object.prototype.hasOwnProperty.call(o, k);

function withEntry(
  map: Record<string, StickyNoteSettings>,
  taskId: string,
  record: StickyNoteSettings,
): Record<string, StickyNoteSettings> {
  const next = { ...map };
  Object.defineProperty(next, taskId, { value: record, enumerable: true, writable: true, configurable: true });
  return next;
}

function withoutEntry(map: Record<string, StickyNoteSettings>, taskId: string): Record<string, StickyNoteSettings> {
  const next = { ...map };
  delete next[taskId];
  return next;
}

function hexSuffix(): string {
  const c = globalThis.crypto as Crypto | undefined;
  if (typeof c?.randomUUID === 'function') return c.randomUUID().replace(/-/g, '').slice(0, 5);
  return Math.floor(Math.random() * 0x100000).toString(16).padStart(5, '0');
}

export function pendingOperationId(method: string, path: string, now: number): string {
  return `${method}-${path.replace(/\//g, '-')}-${now}-${hexSuffix()}`;
}

function savedOf(state: Pick<DesktopState, 'stickyNotes' | 'pendingOperations'>): DesktopSaved {
  return { stickyNotes: state.stickyNotes, pendingOperations: state.pendingOperations };
}

export interface DesktopStoreOptions {
  /** Text storage under the entry (local storage by default). */
  textStore?: () => TextStore;
  /** Listen for other windows' writes (the window's "storage" event). */
  listenToOtherWindows?: boolean;
}

export type DesktopStore = UseBoundStore<StoreApi<DesktopState>> & {
  /** Takes up the stored entry as another window left it. */
  syncFromStorage(): void;
};

export function createDesktopStore(options: DesktopStoreOptions = {}): DesktopStore {
  const textStore = options.textStore ?? localTextStore;
  // What this window last read from or wrote to the entry.
  let base: DesktopSaved = emptySaved();
  let adopt: ((saved: DesktopSaved) => void) | null = null;

  const readRaw = (): string | null => {
    try {
      return textStore().getItem(DESKTOP_STORE_KEY);
    } catch (error) {
      console.error('[desktopStore] Failed to read the stored entry:', error);
      return null;
    }
  };

  const readStored = (raw: string | null): DesktopSaved => normalizeSaved(parsePersistedEntry(DESKTOP_STORE_KEY, raw));

  const mergingStorage: PersistStorage<DesktopSaved> = {
    getItem() {
      const raw = readRaw();
      const state = parsePersistedEntry(DESKTOP_STORE_KEY, raw);
      if (state === null) {
        base = emptySaved();
        return null;
      }
      base = normalizeSaved(state);
      return { state: base, version: PERSIST_VERSION };
    },
    setItem(_name, value: StorageValue<DesktopSaved>) {
      const raw = readRaw();
      const theirs = readStored(raw);
      const mine = value.state;
      const merged = mergeSaved(base, mine, theirs);
      const text = JSON.stringify({ state: merged, version: PERSIST_VERSION });
      if (text !== raw) {
        try {
          textStore().setItem(DESKTOP_STORE_KEY, text);
        } catch (error) {
          console.error('[desktopStore] Failed to save:', error);
          return;
        }
      }
      base = merged;
      if (!deepEqual(merged, mine)) adopt?.(merged);
    },
    removeItem() {
      try {
        textStore().removeItem(DESKTOP_STORE_KEY);
      } catch (error) {
        console.error('[desktopStore] Failed to remove the entry:', error);
      }
      base = emptySaved();
    },
  };

  const store = create<DesktopState>()(
    persist(
      (set, get) => {
        const updateRecord = (taskId: string, change: Partial<StickyNoteSettings>) => {
          const notes = get().stickyNotes;
          const current = hasOwn(notes, taskId) ? notes[taskId] : DEFAULT_STICKY_NOTE;
          set({ stickyNotes: withEntry(notes, taskId, { ...current, ...change }) });
        };

        return {
          stickyNotes: {},
          isOffline: false,
          pendingOperations: [],

          stickTask(taskId) {
            const notes = get().stickyNotes;
            if (hasOwn(notes, taskId)) return;
            set({ stickyNotes: withEntry(notes, taskId, { ...DEFAULT_STICKY_NOTE }) });
          },
          unstickTask(taskId) {
            const notes = get().stickyNotes;
            if (!hasOwn(notes, taskId)) return;
            set({ stickyNotes: withoutEntry(notes, taskId) });
          },
          toggleSticky(taskId) {
            if (get().isStuck(taskId)) {
              get().unstickTask(taskId);
              return false;
            }
            get().stickTask(taskId);
            return true;
          },
          isStuck(taskId) {
            return hasOwn(get().stickyNotes, taskId);
          },
          setStickyColor(taskId, color) {
            updateRecord(taskId, { color });
          },
          setStickyAlwaysOnTop(taskId, alwaysOnTop) {
            updateRecord(taskId, { alwaysOnTop });
          },
          setStickyPosition(taskId, position) {
            updateRecord(taskId, { position: { x: position.x, y: position.y } });
          },
          setStickySize(taskId, size) {
            updateRecord(taskId, { size: { width: size.width, height: size.height } });
          },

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
            set({ pendingOperations: [...get().pendingOperations, operation] });
          },
          removePendingOperation(id) {
            set({ pendingOperations: get().pendingOperations.filter((op) => op.id !== id) });
          },
          incrementRetry(id) {
            set({
              pendingOperations: get().pendingOperations.map((op) =>
                op.id === id ? { ...op, retryCount: op.retryCount + 1 } : op,
              ),
            });
          },
          clearPendingOperations() {
            set({ pendingOperations: [] });
          },
          replacePendingOperations(operations) {
            set({ pendingOperations: operations });
          },
        };
      },
      {
        name: DESKTOP_STORE_KEY,
        version: PERSIST_VERSION,
        storage: mergingStorage,
        partialize: (state) => savedOf(state),
        merge: (persisted, current) => {
          const saved = persisted as DesktopSaved | undefined;
          return saved ? { ...current, stickyNotes: saved.stickyNotes, pendingOperations: saved.pendingOperations } : current;
        },
      },
    ),
  ) as unknown as DesktopStore;

  adopt = (saved) => store.setState({ stickyNotes: saved.stickyNotes, pendingOperations: saved.pendingOperations });

  store.syncFromStorage = () => {
    const theirs = readStored(readRaw());
    const merged = mergeSaved(base, savedOf(store.getState()), theirs);
    base = theirs;
    if (!deepEqual(merged, savedOf(store.getState()))) {
      store.setState({ stickyNotes: merged.stickyNotes, pendingOperations: merged.pendingOperations });
    }
  };

  if (options.listenToOtherWindows !== false && typeof window !== 'undefined') {
    window.addEventListener('storage', (event: StorageEvent) => {
      if (event.key === DESKTOP_STORE_KEY || event.key === null) store.syncFromStorage();
    });
  }

  return store;
}

export const useDesktopStore = createDesktopStore();

/** The desktop store as the bridge's record of pinned notes. */
export function stickyRecordsOf(store: DesktopStore = useDesktopStore): StickyRecords {
  return {
    stick: (taskId) => store.getState().stickTask(taskId),
    unstick: (taskId) => store.getState().unstickTask(taskId),
    toggle: (taskId) => store.getState().toggleSticky(taskId),
    isStuck: (taskId) => store.getState().isStuck(taskId),
    geometry: (taskId) => {
      const record = store.getState().stickyNotes[taskId];
      if (!record) return undefined;
      return { x: record.position?.x, y: record.position?.y, width: record.size?.width, height: record.size?.height };
    },
  };
}
