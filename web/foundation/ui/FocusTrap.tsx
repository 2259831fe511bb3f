import { useEffect, useRef, type HTMLAttributes, type KeyboardEvent as ReactKeyboardEvent, type ReactNode } from 'react';

export const FOCUSABLE_SELECTOR = [
  'input:not([disabled])',
  'select:not([disabled])',
  'textarea:not([disabled])',
  'button:not([disabled])',
  'a[href]',
  '[tabindex]:not([tabindex="-1"])',
].join(', ');

export interface FocusTrapProps extends HTMLAttributes<HTMLDivElement> {
  children?: ReactNode;
  active?: boolean;
  initialFocus?: boolean;
  restoreFocus?: boolean;
}

export function FocusTrap({
  children,
  active = true,
  initialFocus = true,
  restoreFocus = true,
  onKeyDown: onKeyDownProp,
  ...rest
}: FocusTrapProps) {
  const containerRef = useRef<HTMLDivElement>(null);
  const focusablesRef = useRef<HTMLElement[]>([]);

  useEffect(() => {
    if (!active) return;
    const previous = document.activeElement as HTMLElement | null;
    const container = containerRef.current;
    focusablesRef.current = container ? Array.from(container.querySelectorAll<HTMLElement>(FOCUSABLE_SELECTOR)) : [];
    let timer: ReturnType<typeof setTimeout> | undefined;
    if (initialFocus) {
      timer = setTimeout(() => focusablesRef.current[0]?.focus(), 0);
    }
    return () => {
      if (timer !== undefined) clearTimeout(timer);
      if (restoreFocus && previous && typeof previous.focus === 'function') previous.focus();
    };
  }, [active, initialFocus, restoreFocus]);

  const onKeyDown = (event: ReactKeyboardEvent<HTMLDivElement>) => {
    onKeyDownProp?.(event);
    if (!active || event.key !== 'Tab') return;
    const items = focusablesRef.current;
    if (items.length === 0) {
      event.preventDefault();
      return;
    }
    const first = items[0];
    const last = items[items.length - 1];
    const current = document.activeElement;
    if (event.shiftKey && current === first) {
      event.preventDefault();
      last.focus();
    } else if (!event.shiftKey && current === last) {
      event.preventDefault();
      first.focus();
    }
  };

  return (
    <div ref={containerRef} onKeyDown={onKeyDown} {...rest}>
      {children}
    </div>
  );
}
