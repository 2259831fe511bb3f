// An editor window prepared ahead: started and drawn, hidden, as the account
// signed in at that moment, with the editor's route waiting for its task.
// The native side hands it its address through `window.__quilletTakeEditor`;
// the form is drawn before that call returns (the window is shown next).
import { flushSync } from 'react-dom';
import { afterVisibleFrame } from '../foundation/frameMark';
import { AUTH_STORE_KEY, useAuthStore } from '../foundation/auth/authStore';
import { parsePersistedEntry } from '../foundation/storage';
import { useTaskStore } from '../tasks/store/taskStore';
import { useThemeStore } from '../windows/theme/themeStore';
import { showTakenEditor } from '../tasks/editor/takenAddress';
import { bindAccountStores } from './accountStores';
import { EDITOR_ROUTE, isPreparedEditor, queryOf, startWindowWork } from './preparedEditorStart';

const START_AT_LATEST_MS = 1000;

declare global {
  interface Window {
    __quilletTakeEditor?: (address: unknown) => boolean;
  }
}

/** The id of the account signed in as saved now (another window may have changed it). */
function savedAccountId(): string | null {
  let raw: string | null = null;
  try {
    raw = localStorage.getItem(AUTH_STORE_KEY);
  } catch {
    return null;
  }
  const user = parsePersistedEntry(AUTH_STORE_KEY, raw)?.user;
  const id = typeof user === 'object' && user !== null ? (user as { id?: unknown }).id : null;
  return typeof id === 'string' ? id : null;
}

/**
 * In a prepared editor (started and rendered already), lets the native side
 * hand it an editor address, once (answering true); anything else is refused
 * with false and it waits on. Other windows are left alone.
 */
export function installEditorTaking(win: Window = window): void {
  if (!isPreparedEditor(win.location.hash)) return;
  const startedAs = useAuthStore.getState().user?.id ?? null;
  win.__quilletTakeEditor = (address: unknown) => {
    if (typeof address !== 'string' || !EDITOR_ROUTE.test(address) || isPreparedEditor(address)) return false;
    delete win.__quilletTakeEditor;
    const accountId = savedAccountId();
    const current = useAuthStore.getState().user?.id ?? null;
    if (accountId !== startedAs || accountId !== current) {
      // Signed in or out since it was prepared: the stores follow whoever is signed in now.
      void useAuthStore.persist.rehydrate();
    }
    const before = useTaskStore.storageKey();
    bindAccountStores(accountId);
    // Still on the same entry: its tasks as saved now.
    if (useTaskStore.storageKey() === before) useTaskStore.reread();
    // The theme may have been switched in another window meanwhile.
    useThemeStore.getState().init();
    performance.mark?.('task-modal:taken');
    flushSync(() => showTakenEditor(queryOf(address)));
    performance.mark?.('task-modal:filled');
    win.history.replaceState(win.history.state, '', address);
    // The router and the rest of the window's start follow once the form is
    // on screen, not on the way of its first frame (or a moment later, should
    // no frame come).
    let followed = false;
    const follow = () => {
      if (followed) return;
      followed = true;
      win.dispatchEvent(new PopStateEvent('popstate', { state: win.history.state }));
      startWindowWork();
    };
    afterVisibleFrame(() => setTimeout(follow, 0));
    setTimeout(follow, START_AT_LATEST_MS);
    return true;
  };
}
