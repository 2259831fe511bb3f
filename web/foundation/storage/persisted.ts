// The layout every persisted store writes: {"state": {...saved fields}, "version": 0}.
import type { PersistOptions, PersistStorage, StorageValue } from 'zustand/middleware';

export const PERSIST_VERSION = 0;

/** Raw text access underneath a persisted store (local storage by default). */
export interface TextStore {
  getItem(name: string): string | null;
  setItem(name: string, value: string): void;
  removeItem(name: string): void;
}

export function localTextStore(): TextStore {
  return {
    getItem: (name) => localStorage.getItem(name),
    setItem: (name, value) => localStorage.setItem(name, value),
    removeItem: (name) => localStorage.removeItem(name),
  };
}

function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/**
 * Parses a persisted entry. Returns the saved state only for a well-formed
 * entry of the current version; anything else reads as absent.
 */
export function parsePersistedEntry(name: string, raw: string | null): Record<string, unknown> | null {
  if (raw === null) return null;
  let parsed: unknown;
  try {
    parsed = JSON.parse(raw);
  } catch (error) {
    console.error(`[Storage] Failed to read store "${name}":`, error);
    return null;
  }
  if (!isPlainObject(parsed) || !isPlainObject(parsed.state)) {
    console.warn(`[Storage] Ignoring malformed store entry "${name}"`);
    return null;
  }
  if (parsed.version !== PERSIST_VERSION) {
    console.warn(`[Storage] Ignoring store entry "${name}" of version ${String(parsed.version)}`);
    return null;
  }
  return parsed.state;
}

/**
 * A JSON adapter for zustand's persist middleware over plain text storage.
 * A save whose text is the one this window last read or wrote is skipped: a
 * change of an unsaved field then leaves alone what another window saved.
 */
export function createPersistJSONStorage<S>(textStore: () => TextStore = localTextStore): PersistStorage<S> {
  const lastText = new Map<string, string | null>();
  return {
    getItem(name) {
      let raw: string | null;
      try {
        raw = textStore().getItem(name);
      } catch (error) {
        console.error(`[Storage] Failed to read store "${name}":`, error);
        return null;
      }
      lastText.set(name, raw);
      const state = parsePersistedEntry(name, raw);
      return state === null ? null : ({ state, version: PERSIST_VERSION } as StorageValue<S>);
    },
    setItem(name, value) {
      const text = JSON.stringify(value);
      if (lastText.get(name) === text) return;
      try {
        textStore().setItem(name, text);
        lastText.set(name, text);
      } catch (error) {
        console.error(`[Storage] Failed to write store "${name}":`, error);
      }
    },
    removeItem(name) {
      lastText.delete(name);
      try {
        textStore().removeItem(name);
      } catch (error) {
        console.error(`[Storage] Failed to remove store "${name}":`, error);
      }
    },
  };
}

/** Lays the saved fields over the initial state one by one; unknown members are ignored. */
export function mergeSavedFields<S extends object>(keys: readonly (keyof S)[]) {
  return (persisted: unknown, current: S): S => {
    if (!isPlainObject(persisted)) return current;
    const next = { ...current };
    for (const key of keys) {
      if (Object.prototype.hasOwnProperty.call(persisted, key)) {
        (next as Record<keyof S, unknown>)[key] = persisted[key as string];
      }
    }
    return next;
  };
}

/** Persist options for a store that saves `keys` under `name` in the shared layout. */
export function persistedOptions<S extends object, K extends keyof S>(
  name: string,
  keys: readonly K[],
  storage: PersistStorage<Pick<S, K>> = createPersistJSONStorage<Pick<S, K>>(),
): PersistOptions<S, Pick<S, K>> {
  return {
    name,
    version: PERSIST_VERSION,
    storage,
    partialize: (state) => {
      const saved = {} as Pick<S, K>;
      for (const key of keys) saved[key] = state[key];
      return saved;
    },
    merge: mergeSavedFields<S>(keys) as PersistOptions<S, Pick<S, K>>['merge'],
  };
}
