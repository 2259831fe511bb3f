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

export function getDeviceId(): string {
  let store: globalThis.Storage | null = null;
  try {
    store = typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    store = null;
  }
  if (!store) return `tmp-${fallbackId()}`;

  const existing = store.getItem(DEVICE_ID_KEY);
  if (existing) return existing;

  const id = randomUuid() ?? fallbackId();
  try {
    store.setItem(DEVICE_ID_KEY, id);
  } catch (error) {
    console.error('[Storage] Failed to store the device id:', error);
  }
  return id;
}
