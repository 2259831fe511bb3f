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
}

export interface SharedEntry<P extends object> {
  storage: PersistStorage<P>;
  /** Called with the merged part when a save or a sync changed what this window holds. */
  onAdopt(adopt: (part: P) => void): void;
  /** Merges this window's part with the entry as another window left it; the result, or null when unchanged. */
  sync(mine: P): P | null;
}

export function createSharedEntry<P extends object>(part: EntryPart<P>, textStore: () => TextStore = localTextStore): SharedEntry<P> {
  // What this window last read from or wrote to the entry.
  let base: P = part.empty();
  let adopt: ((p: P) => void) | null = null;
  const tag = `[Storage] "${part.key}"`;

  const readRaw = (): string | null => {
    try {
      return textStore().getItem(part.key);
    } catch (error) {
      console.error(`${tag} Failed to read the stored entry:`, error);
      return null;
    }
  };
  const parse = (raw: string | null) => parsePersistedEntry(part.key, raw);
  const write = (text: string): boolean => {
    try {
      textStore().setItem(part.key, text);
      return true;
    } catch (error) {
      console.error(`${tag} Failed to save:`, error);
      return false;
    }
  };

  const storage: PersistStorage<P> = {
    getItem() {
      const state = parse(readRaw());
      if (state === null) {
        base = part.empty();
        return null;
      }
      base = part.read(state);
      return { state: base, version: PERSIST_VERSION };
    },
    setItem(_name, value: StorageValue<P>) {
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
    onAdopt(fn) {
      adopt = fn;
    },
    sync(mine) {
      const theirs = part.read(parse(readRaw()));
      const merged = part.merge(base, mine, theirs);
      base = theirs;
      return deepEqual(merged, mine) ? null : merged;
    },
  };
}

/** Runs `onChange` when another window writes the entry `key`. */
export function listenToEntry(key: string, onChange: () => void): void {
  if (typeof window === 'undefined') return;
  window.addEventListener('storage', (event: StorageEvent) => {
    if (event.key === key || event.key === null) onChange();
  });
}

/** The entry the sticky-note records and the offline queue share. */
export const DESKTOP_STORE_KEY = 'quillet-desktop-store';
