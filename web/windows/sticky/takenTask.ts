// The task handed to a note window prepared ahead, drawn at once: the
// address (and the router) follow a moment later.
import { useSyncExternalStore } from 'react';

let taken: string | null = null;
const listeners = new Set<() => void>();

export function setTakenTask(taskId: string | null): void {
  taken = taskId;
  listeners.forEach((listener) => listener());
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function useTakenTask(): string | null {
  return useSyncExternalStore(subscribe, () => taken);
}
