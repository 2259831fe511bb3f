// A note window prepared ahead: its page is loaded and drawn, hidden, until
// the native side hands it a task through `window.__quilletTakeNote`.
import { flushSync } from 'react-dom';
import { useAuthStore } from '../foundation/auth/authStore';
import { resumeAccount } from './accountRelease';
import { bindAccountStores } from './accountStores';
import { noteAddressOf, useTaskStore } from '../tasks/store/taskStore';
import { setTakenTask } from '../windows/sticky/takenTask';

declare global {
  interface Window {
    __quilletTakeNote?: (taskId: unknown) => boolean;
  }
}

export function isPreparedNote(hash: string): boolean {
  const note = noteAddressOf(hash);
  return !!note && note.has('prepared') && !note.get('taskId');
}

/**
 * Lets the native side give this window its task, once: the store takes the
 * task's scope from the saved entry and the note is drawn before the call
 * returns (the window is shown next); then the address names the task.
 */
export function installNoteTaking(win: Window = window): void {
  win.__quilletTakeNote = (taskId: unknown) => {
    if (typeof taskId !== 'string' || !taskId || !isPreparedNote(win.location.hash)) return false;
    // Prepared maybe long ago: the person may have signed in or out since, and
    // the stores follow whoever is signed in now before the task is read.
    resumeAccount();
    void useAuthStore.persist.rehydrate();
    bindAccountStores(useAuthStore.getState().user?.id ?? null);
    if (!useTaskStore.takeScope(taskId)) return false;
    performance.mark?.('sticky:taken');
    delete win.__quilletTakeNote;
    flushSync(() => setTakenTask(taskId));
    win.history.replaceState(win.history.state, '', `#/sticky?taskId=${encodeURIComponent(taskId)}`);
    win.dispatchEvent(new PopStateEvent('popstate', { state: win.history.state }));
    return true;
  };
}
