// The task handed to a note window prepared ahead, drawn at once: the
// address (and the router) follow a moment later.
import { useSyncExternalStore } from 'react';
import { createListeners } from '../../foundation/listeners';

let taken: string | null = null;
const changed = createListeners();

export function setTakenTask(taskId: string | null): void {
  taken = taskId;
  changed.notify();
}

export function useTakenTask(): string | null {
  return useSyncExternalStore(changed.subscribe, () => taken);
}
