// Which tasks are pinned, for the board's cards: each card follows its own
// pin state, so pinning a task draws again only that task's card.
import { useSyncExternalStore } from 'react';

export interface StuckWatch {
  isStuck(id: string): boolean;
  subscribe(listener: () => void): () => void;
  /** The pin states may have changed: every card reads its own again. */
  refresh(): void;
}

export function createStuckWatch(read: (id: string) => boolean): StuckWatch {
  const listeners = new Set<() => void>();
  return {
    isStuck: read,
    subscribe(listener) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
    refresh() {
      for (const listener of [...listeners]) listener();
    },
  };
}

export function useStuck(watch: StuckWatch, id: string): boolean {
  return useSyncExternalStore(watch.subscribe, () => watch.isStuck(id));
}
