// A stable identifier of this installation, sent with every sign-in.

export const DEVICE_ID_KEY = 'quillet_device_id';

function randomBase36(): string {
  return Math.random().toString(36).slice(2, 9);
}

function fallbackId(): string {
  return `${Date.now().toString(36)}-${randomBase36()}`;
}

function randomUuid(): string | null {
  const c = globalThis.crypto as Crypto | undefined;
  return typeof c?.randomUUID === 'function' ? c.randomUUID() : null;
}

// The id of this page when local storage cannot keep one: stable until reload.
let pageDeviceId: string | null = null;

function pageId(prefix: string, make: () => string): string {
  pageDeviceId ??= prefix + make();
  return pageDeviceId;
}

export function getDeviceId(): string {
  let store: globalThis.Storage | null = null;
  try {
    store = typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    store = null;
  }
  if (!store) return pageId('tmp-', fallbackId);

  let existing: string | null = null;
  try {
    existing = store.getItem(DEVICE_ID_KEY);
  } catch {
    existing = null;
  }
  if (existing) return existing;
  if (pageDeviceId) return pageDeviceId;

  const id = randomUuid() ?? fallbackId();
  try {
    store.setItem(DEVICE_ID_KEY, id);
  } catch (error) {
    console.error('[Storage] Failed to store the device id:', error);
    return pageId('', () => id);
  }
  return id;
}
