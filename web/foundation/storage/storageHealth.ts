// Whether the desktop's data folder can take data. The native side tells
// every page when that changes (`storage:error`: the message, or null once
// it is fine again) and answers `check_storage` afresh when asked. What its
// start-up check found and mended (damaged local storage kept aside) the
// main window takes once with `take_storage_notice` and shows until the
// person dismisses it.
import { invoke, isDesktop } from '@platform';
import { createListeners } from '../listeners';

export const STORAGE_ERROR_EVENT = 'storage:error';

let problem: string | null = null;
const changed = createListeners();

/** What keeps the data folder from taking data, in plain words, or null. */
export function storageProblem(): string | null {
  return problem;
}

export function setStorageProblem(next: unknown): void {
  const text = typeof next === 'string' && next ? next : null;
  if (text === problem) return;
  problem = text;
  changed.notify();
}

export const subscribeStorageProblem = changed.subscribe;

/**
 * Asks the native side now, before telling the person something was saved.
 * Off the desktop, or when the question fails, the last known state.
 */
export async function checkStorage(): Promise<string | null> {
  if (!isDesktop()) return problem;
  try {
    setStorageProblem(await invoke<string | null>('check_storage'));
  } catch (error) {
    console.error('[Storage] check_storage failed:', error);
  }
  return problem;
}

/** Where the main window keeps the start-up notice until the person dismisses it (through reloads and restarts). */
export const START_NOTICE_KEY = 'quillet-storage-start-notice';

let startNotice: string | null = null;

function keptNotice(): string | null {
  try {
    const kept = localStorage.getItem(START_NOTICE_KEY);
    return kept ? kept : null;
  } catch {
    return null;
  }
}

function setStartNotice(next: string | null): void {
  try {
    if (next === null) localStorage.removeItem(START_NOTICE_KEY);
    else localStorage.setItem(START_NOTICE_KEY, next);
  } catch (error) {
    console.error('[Storage] keeping the start-up notice failed:', error);
  }
  if (next === startNotice) return;
  startNotice = next;
  changed.notify();
}

/** What the start-up check has to tell the person (local storage kept aside), until dismissed. */
export function storageStartNotice(): string | null {
  return startNotice;
}

export function dismissStorageStartNotice(): void {
  setStartNotice(null);
}

/**
 * Takes the start-up check's notice from the native side (it hands it out
 * once) and keeps it until dismissed; without a new one, the one kept.
 */
export async function takeStorageStartNotice(): Promise<string | null> {
  let notice: unknown = null;
  if (isDesktop()) {
    try {
      notice = await invoke<unknown>('take_storage_notice');
    } catch (error) {
      console.error('[Storage] take_storage_notice failed:', error);
    }
  }
  setStartNotice(typeof notice === 'string' && notice ? notice : keptNotice());
  return startNotice;
}
