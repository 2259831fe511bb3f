// Which tasks are pinned, for the board's cards: each card follows its own
// pin state, so pinning a task draws again only that task's card.
import { useSyncExternalStore } from 'react';
import { createListeners } from '../../foundation/listeners';

export interface StuckWatch {
  isStuck(id: string): boolean;
  subscribe(listener: () => void): () => void;
  /** The pin states may have changed: every card reads its own again. */
  refresh(): void;
}

export function createStuckWatch(read: (id: string) => boolean): StuckWatch {
  const changed = createListeners();
  return { isStuck: read, subscribe: changed.subscribe, refresh: changed.notify };
}

export function useStuck(watch: StuckWatch, id: string): boolean {
  return useSyncExternalStore(watch.subscribe, () => watch.isStuck(id));
}
