// One persisted entry shared by several stores, each owning some of its
// fields. A store saves by merging its own changes into what is stored now
// (three-way, against what it last read), keeping the other fields as they
// are, and takes up what other windows write.
import type { PersistStorage, StorageValue } from 'zustand/middleware';
import { localTextStore, parsePersistedEntry, PERSIST_VERSION, type TextStore } from './persisted';

export function deepEqual(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null) return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  if (Array.isArray(a)) {
    const bb = b as unknown[];
    return a.length === bb.length && a.every((v, i) => deepEqual(v, bb[i]));
  }
  const ka = Object.keys(a);
  const kb = Object.keys(b);
  if (ka.length !== kb.length) return false;
  return ka.every(
    (k) => Object.prototype.hasOwnProperty.call(b, k) && deepEqual((a as Record<string, unknown>)[k], (b as Record<string, unknown>)[k]),
  );
}

/** The fields one store owns in a shared entry. */
export interface EntryPart<P extends object> {
  key: string;
  fields: readonly (keyof P & string)[];
  empty(): P;
  /** The well-formed own fields of a stored state (empty ones for a missing entry). */
  read(state: Record<string, unknown> | null): P;
  /** Lays the changes of `mine` against `base` over `theirs`. */
  merge(base: P, mine: P, theirs: P): P;
  /** Whether the stored state holds this part's fields in a form `read` cannot take. */
  damaged?(state: Record<string, unknown>): boolean;
}

export const STORAGE_FULL_MESSAGE = '本地存储空间不足，更改未能保存';
export const STORAGE_WRITE_MESSAGE = '本地存储无法写入，更改未能保存';
export const UNREADABLE_ENTRY_MESSAGE = '本地保存的数据无法读取，已原样另存，未被覆盖';

/** A page event telling of a storage problem the person should know of. */
export const STORAGE_NOTICE_EVENT = 'quillet:storage-notice';
const notices: string[] = [];

/** Tells of a storage problem: kept for `takeStorageNotices` and announced to the window. */
export function noticeStorageProblem(message: string): void {
  if (notices.includes(message)) return;
  notices.push(message);
  if (typeof window !== 'undefined') window.dispatchEvent(new CustomEvent(STORAGE_NOTICE_EVENT, { detail: message }));
}

/** The problems told of so far (for a shell that starts listening late). */
export function takeStorageNotices(): string[] {
  return notices.splice(0);
}

function isQuotaError(error: unknown): boolean {
  const name = (error as { name?: unknown } | null)?.name;
  return name === 'QuotaExceededError' || name === 'NS_ERROR_DOM_QUOTA_REACHED';
}

/** Texts already kept aside by this window (each store of the entry reads it). */
const keptAside = new Set<string>();

export interface SharedEntry<P extends object> {
  storage: PersistStorage<P>;
  /** The message of the last write that failed since the last call, or null. */
  takeWriteFailure(): string | null;
  /** Called with the merged part when a save or a sync changed what this window holds. */
  /** The entry it reads and writes now (null: none, nothing is read or written). */
  key(): string | null;
  /** Moves to another entry (an account's own); what it last read is forgotten. */
  bind(key: string | null): void;
  onAdopt(adopt: (part: P) => void): void;
  /** Merges this window's part with the entry as another window left it; the result, or null when unchanged. */
  sync(mine: P): P | null;
}

export function createSharedEntry<P extends object>(
  part: EntryPart<P>,
  textStore: () => TextStore = localTextStore,
  initialKey: string | null = part.key,
): SharedEntry<P> {
  let key = initialKey;
  // What this window last read from or wrote to the entry.
  let base: P = part.empty();
  let adopt: ((p: P) => void) | null = null;
  const tag = () => `[Storage] "${key}"`;

  const readRaw = (): string | null => {
    if (key === null) return null;
    try {
      return textStore().getItem(key);
    } catch (error) {
      console.error(`${tag()} Failed to read the stored entry:`, error);
      return null;
    }
  };
  let writeFailure: string | null = null;
  // An unreadable entry that could not be kept aside is never written over.
  let blocked: string | null = null;

  /** Copies an unreadable text to a key of its own, once, and tells the person. */
  const keepAside = (raw: string): boolean => {
    if (keptAside.has(raw)) return true;
    const store = textStore();
    let aside = `${key}.unreadable`;
    try {
      const existing = store.getItem(aside);
      if (existing !== null && existing !== raw) aside = `${key}.unreadable-${Date.now()}`;
      if (existing !== raw) store.setItem(aside, raw);
    } catch (error) {
      console.error(`${tag()} Failed to keep the unreadable entry aside:`, error);
      noticeStorageProblem(isQuotaError(error) ? STORAGE_FULL_MESSAGE : STORAGE_WRITE_MESSAGE);
      return false;
    }
    keptAside.add(raw);
    console.error(`${tag()} Unreadable entry kept aside as "${aside}"`);
    noticeStorageProblem(UNREADABLE_ENTRY_MESSAGE);
    return true;
  };

  /** The stored state; an unreadable entry (or part) is kept aside first. */
  const parse = (raw: string | null): Record<string, unknown> | null => {
    if (key === null) return null;
    const state = parsePersistedEntry(key, raw);
    const damaged = raw !== null && (state === null || part.damaged?.(state) === true);
    if (damaged) blocked = keepAside(raw) ? null : raw;
    else if (blocked !== null && raw !== blocked) blocked = null;
    return state;
  };
  const write = (text: string): boolean => {
    if (key === null) return false;
    if (blocked !== null) {
      writeFailure = STORAGE_WRITE_MESSAGE;
      return false;
    }
    try {
      textStore().setItem(key, text);
      return true;
    } catch (error) {
      console.error(`${tag()} Failed to save:`, error);
      writeFailure = isQuotaError(error) ? STORAGE_FULL_MESSAGE : STORAGE_WRITE_MESSAGE;
      return false;
    }
  };

  const storage: PersistStorage<P> = {
    getItem() {
      if (key === null) {
        base = part.empty();
        return null;
      }
      const state = parse(readRaw());
      if (state === null) {
        base = part.empty();
        return null;
      }
      base = part.read(state);
      return { state: base, version: PERSIST_VERSION };
    },
    setItem(_name, value: StorageValue<P>) {
      if (key === null) return;
      const raw = readRaw();
      const stored = parse(raw);
      const mine = value.state;
      const merged = part.merge(base, mine, part.read(stored));
      const text = JSON.stringify({ state: { ...(stored ?? {}), ...merged }, version: PERSIST_VERSION });
      if (text !== raw && !write(text)) return;
      base = merged;
      if (!deepEqual(merged, mine)) adopt?.(merged);
    },
    removeItem() {
      const raw = readRaw();
      const stored = parse(raw);
      if (stored) {
        const rest = { ...stored };
        for (const field of part.fields) delete rest[field];
        write(JSON.stringify({ state: rest, version: PERSIST_VERSION }));
      }
      base = part.empty();
    },
  };

  return {
    storage,
    takeWriteFailure() {
      const failure = writeFailure;
      writeFailure = null;
      return failure;
    },
    key: () => key,
    bind(next) {
      key = next;
      base = part.empty();
      blocked = null;
    },
    onAdopt(fn) {
      adopt = fn;
    },
    sync(mine) {
      if (key === null) return null;
      const theirs = part.read(parse(readRaw()));
      const merged = part.merge(base, mine, theirs);
      base = theirs;
      return deepEqual(merged, mine) ? null : merged;
    },
  };
}

/** Runs `onChange` when another window writes the entry `key` (or the one it names now). */
export function listenToEntry(key: string | (() => string | null), onChange: () => void): void {
  if (typeof window === 'undefined') return;
  const current = typeof key === 'function' ? key : () => key;
  window.addEventListener('storage', (event: StorageEvent) => {
    if (event.key === null || event.key === current()) onChange();
  });
}

/**
 * Moves a store kept in a shared entry to another entry: it lets go of the
 * old one first (so `reset` is written nowhere), resets, and reads the new
 * one. False when it is there already.
 */
export function rebindStore<P extends object>(entry: SharedEntry<P>, key: string | null, store: unknown, reset: () => void): boolean {
  if (entry.key() === key) return false;
  entry.bind(null);
  reset();
  entry.bind(key);
  if (key !== null) void (store as { persist: { rehydrate(): Promise<void> | void } }).persist.rehydrate();
  return true;
}

/** The entry the sticky-note records and the offline queue share (one per account). */
export const DESKTOP_STORE_KEY = 'quillet-desktop-store';
