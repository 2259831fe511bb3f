// The listeners of a small store kept outside React: `subscribe` is what
// `useSyncExternalStore` takes, `notify` tells each that the value changed.
export interface Listeners {
  subscribe(listener: () => void): () => void;
  notify(): void;
}

export function createListeners(): Listeners {
  const listeners = new Set<() => void>();
  return {
    subscribe(listener) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
    notify() {
      // A copy: a listener may unsubscribe itself or another while being told.
      for (const listener of [...listeners]) listener();
    },
  };
}
