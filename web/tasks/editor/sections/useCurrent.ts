import { useRef } from 'react';

/**
 * The value of the latest render, readable after an await: an answer for a
 * task the section has since left compares unequal and is dropped.
 */
export function useCurrent<T>(value: T): { readonly current: T } {
  const ref = useRef(value);
  ref.current = value;
  return ref;
}

/** The error's own text, else the fallback. */
export function messageOf(failure: unknown, fallback: string): string {
  return failure instanceof Error && failure.message ? failure.message : fallback;
}
