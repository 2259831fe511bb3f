// The address a prepared editor window is handed, ahead of the router's own:
// the page renders it at once (the router follows a moment later).
let taken: URLSearchParams | null = null;
const listeners = new Set<() => void>();

/** Gives a prepared editor the query of its address; the page shows it on the next render. */
export function showTakenEditor(query: string): void {
  taken = new URLSearchParams(query);
  for (const listener of [...listeners]) listener();
}

export function subscribeTakenEditor(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export const takenEditor = (): URLSearchParams | null => taken;

/** For tests: no address handed yet. */
export function resetTakenEditor(): void {
  taken = null;
}
