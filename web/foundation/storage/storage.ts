// Prefixed JSON wrapper over the page's local storage.

function localStore(): globalThis.Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

function isQuotaError(error: unknown): boolean {
  return error instanceof Error && error.name === 'QuotaExceededError';
}

export class Storage {
  readonly prefix: string;

  constructor(prefix = 'quillet:') {
    this.prefix = prefix;
  }

  getItem<T = unknown>(key: string): T | null {
    try {
      const raw = localStore()?.getItem(this.prefix + key) ?? null;
      if (raw === null) return null;
      return JSON.parse(raw) as T;
    } catch (error) {
      console.error(`[Storage] Failed to get item "${key}":`, error);
      return null;
    }
  }

  setItem(key: string, value: unknown): void {
    try {
      localStore()?.setItem(this.prefix + key, JSON.stringify(value));
    } catch (error) {
      console.error(`[Storage] Failed to set item "${key}":`, error);
      if (isQuotaError(error)) {
        console.warn('[Storage] LocalStorage quota exceeded, cleaning old data...');
        this.cleanupOldData();
      }
    }
  }

  removeItem(key: string): void {
    try {
      localStore()?.removeItem(this.prefix + key);
    } catch (error) {
      console.error(`[Storage] Failed to remove item "${key}":`, error);
    }
  }

  clear(): void {
    const store = localStore();
    if (!store) return;
    const keys: string[] = [];
    for (let i = 0; i < store.length; i++) {
      const key = store.key(i);
      if (key !== null && key.startsWith(this.prefix)) keys.push(key);
    }
    for (const key of keys) store.removeItem(key);
  }

  cleanupOldData(): void {
    this.removeItem('tasks');
  }
}

/** The asynchronous face of a `Storage`, the form the REST client keeps its tokens in. */
export class AsyncStorage {
  constructor(private readonly storage: Storage) {}

  async getItem<T = unknown>(key: string): Promise<T | null> {
    return this.storage.getItem<T>(key);
  }

  async setItem(key: string, value: unknown): Promise<void> {
    this.storage.setItem(key, value);
  }

  async removeItem(key: string): Promise<void> {
    this.storage.removeItem(key);
  }

  async clear(): Promise<void> {
    this.storage.clear();
  }
}

export function createStorage(namespace = 'quillet'): AsyncStorage {
  return new AsyncStorage(new Storage(`${namespace}:`));
}
