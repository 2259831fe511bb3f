import { useEffect, useRef } from 'react';

export interface UseKeydownOptions {
  disabled?: boolean;
  target?: Window | Document | HTMLElement | null;
}

export function useKeydown(key: string, handler: (event: KeyboardEvent) => void, options: UseKeydownOptions = {}): void {
  const { disabled = false } = options;
  const target = options.target === undefined ? (typeof window === 'undefined' ? null : window) : options.target;
  const handlerRef = useRef(handler);
  handlerRef.current = handler;

  useEffect(() => {
    if (disabled || !target) return;
    const listener = (event: Event) => {
      const e = event as KeyboardEvent;
      if (e.key === key) handlerRef.current(e);
    };
    target.addEventListener('keydown', listener);
    return () => target.removeEventListener('keydown', listener);
  }, [key, disabled, target]);
}
