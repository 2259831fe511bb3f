// The address a prepared editor window is handed, ahead of the router's own:
// the page renders it at once (the router follows a moment later).
import { createListeners } from '../../foundation/listeners';
import { useTaskStore } from '../store/taskStore';

let taken: URLSearchParams | null = null;
const changed = createListeners();

/**
 * Gives a prepared editor the query of its address; the page shows it on the
 * next render, an edit address with its task selected in the store already.
 */
export function showTakenEditor(query: string): void {
  taken = new URLSearchParams(query);
  if (taken.get('mode') === 'edit') useTaskStore.getState().setSelectedTask(taken.get('taskId') || null);
  changed.notify();
}

export const subscribeTakenEditor = changed.subscribe;

export const takenEditor = (): URLSearchParams | null => taken;

/** For tests: no address handed yet. */
export function resetTakenEditor(): void {
  taken = null;
}
