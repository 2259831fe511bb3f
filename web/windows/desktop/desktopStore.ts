// Sticky-note records, shared by every window through one local-storage entry
// per account (which also holds that account's offline queue). Each window
// saves by merging its own changes into what is stored, and takes up what
// other windows write.
import { create, type StoreApi, type UseBoundStore } from 'zustand';
import { persist } from 'zustand/middleware';
import {
  accountKey,
  createSharedEntry,
  DESKTOP_STORE_KEY,
  listenToEntry,
  localTextStore,
  PERSIST_VERSION,
  rebindStore,
  type TextStore,
} from '../../foundation/storage';
import type { StickyRecords } from '../../foundation/bridge';
import { stickyNotesPart, type DesktopSaved } from './merge';
import type { StickyNoteSettings, StickyPosition, StickySize } from './types';

export type { StickyNoteSettings, StickyPosition, StickySize } from './types';

export { DESKTOP_STORE_KEY };

/** The entry of one account's sticky-note records (and offline queue). */
export function desktopStoreKey(accountId: string): string {
  return accountKey(DESKTOP_STORE_KEY, accountId);
}

export const DEFAULT_STICKY_NOTE: Readonly<StickyNoteSettings> = Object.freeze({
  color: '#FEF9C3',
  alwaysOnTop: true,
});

export interface DesktopState {
  stickyNotes: Record<string, StickyNoteSettings>;

  stickTask(taskId: string): void;
  unstickTask(taskId: string): void;
  toggleSticky(taskId: string): boolean;
  isStuck(taskId: string): boolean;
  setStickyColor(taskId: string, color: string): void;
  setStickyAlwaysOnTop(taskId: string, alwaysOnTop: boolean): void;
  setStickyPosition(taskId: string, position: StickyPosition): void;
  setStickySize(taskId: string, size: StickySize): void;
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

const savedOf = (state: Pick<DesktopState, 'stickyNotes'>): DesktopSaved => ({ stickyNotes: state.stickyNotes });

export interface DesktopStoreOptions {
  /** Text storage under the entry (local storage by default). */
  textStore?: () => TextStore;
  /** Listen for other windows' writes (the window's "storage" event). */
  listenToOtherWindows?: boolean;
  /** The account whose records it holds (null: none yet); without it, the entry of no account. */
  accountId?: string | null;
}

export type DesktopStore = UseBoundStore<StoreApi<DesktopState>> & {
  /** Takes up the stored entry as another window left it. */
  syncFromStorage(): void;
  /** Holds the records of another account (null: of none; nothing is kept). */
  bindAccount(accountId: string | null): void;
};

const keyOf = (accountId: string | null | undefined) =>
  accountId === undefined ? DESKTOP_STORE_KEY : accountId === null ? null : desktopStoreKey(accountId);

/** Whether `record` already has every field of `change`. */
function holds(record: StickyNoteSettings, change: Partial<StickyNoteSettings>): boolean {
  return Object.entries(change).every(([key, value]) => {
    const held = record[key as keyof StickyNoteSettings];
    if (value && typeof value === 'object' && held && typeof held === 'object')
      return Object.entries(value).every(([k, v]) => (held as unknown as Record<string, unknown>)[k] === v);
    return held === value;
  });
}

export function createDesktopStore(options: DesktopStoreOptions = {}): DesktopStore {
  const entry = createSharedEntry(stickyNotesPart, options.textStore ?? localTextStore, keyOf(options.accountId));

  const store = create<DesktopState>()(
    persist(
      (set, get) => {
        const updateRecord = (taskId: string, change: Partial<StickyNoteSettings>) => {
          const notes = get().stickyNotes;
          const pinned = hasOwn(notes, taskId);
          const current = pinned ? notes[taskId] : DEFAULT_STICKY_NOTE;
          // Every window hears a note's moves: one that already holds the
          // value writes nothing, so the others are not made to read it again.
          if (pinned && holds(current, change)) return;
          set({ stickyNotes: withEntry(notes, taskId, { ...current, ...change }) });
        };

        return {
          stickyNotes: {},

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
        };
      },
      {
        name: DESKTOP_STORE_KEY,
        version: PERSIST_VERSION,
        storage: entry.storage,
        partialize: (state) => savedOf(state),
        merge: (persisted, current) => {
          const saved = persisted as DesktopSaved | undefined;
          return saved ? { ...current, stickyNotes: saved.stickyNotes } : current;
        },
      },
    ),
  ) as unknown as DesktopStore;

  entry.onAdopt((saved) => store.setState({ stickyNotes: saved.stickyNotes }));
  store.syncFromStorage = () => {
    const merged = entry.sync(savedOf(store.getState()));
    if (merged) store.setState({ stickyNotes: merged.stickyNotes });
  };
  store.bindAccount = (accountId) => {
    rebindStore(entry, keyOf(accountId), store, () => store.setState({ stickyNotes: {} }));
  };
  if (options.listenToOtherWindows !== false) listenToEntry(entry.key, store.syncFromStorage);

  return store;
}

/** Bound to the signed-in account by the page's start-up. */
export const useDesktopStore = createDesktopStore({ accountId: null });

/** The ids of the pinned tasks as one text. */
function pinnedKey(state: Pick<DesktopState, 'stickyNotes'>): string {
  return Object.keys(state.stickyNotes).join('\u0000');
}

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
    subscribe: (listener) =>
      store.subscribe((state, prev) => {
        if (pinnedKey(state) !== pinnedKey(prev)) listener();
      }),
  };
}
