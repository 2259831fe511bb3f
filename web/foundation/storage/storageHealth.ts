// Whether the desktop's data folder can take data. The native side tells
// every page when that changes (`storage:error`: the message, or null once
// it is fine again) and answers `check_storage` afresh when asked.
import { invoke, isDesktop } from '@platform';

export const STORAGE_ERROR_EVENT = 'storage:error';

let problem: string | null = null;
const subscribers = new Set<() => void>();

/** What keeps the data folder from taking data, in plain words, or null. */
export function storageProblem(): string | null {
  return problem;
}

export function setStorageProblem(next: unknown): void {
  const text = typeof next === 'string' && next ? next : null;
  if (text === problem) return;
  problem = text;
  for (const fn of Array.from(subscribers)) fn();
}

export function subscribeStorageProblem(fn: () => void): () => void {
  subscribers.add(fn);
  return () => subscribers.delete(fn);
}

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
