// Everything the shell listens to: page events, framework events, native
// events of the tray and shortcuts, deep links, and the start-up bootstrap.
import { useEffect, useRef } from 'react';
import { useNavigate } from 'react-router-dom';
import { getCurrentDeepLink, listen, type UnlistenFn } from '@platform';
import { OPEN_LOGIN_EVENT, TOAST_EVENT, type ToastEventDetail } from '../foundation/events';
import { STICKY_NOTES_CHANGED } from '../foundation/bridge';
import { useTaskStore } from '../tasks/store/taskStore';
import { startQueueReplay } from '../tasks/offline/offlineQueue';
import { reopenStickyWindows, runBootstrap } from './bootstrap';
import { onAccountBound } from './accountStores';
import { handleDeepLinkUrls } from './deepLink';
import { startPomodoro, useNotificationPolling } from './features';
import {
  emitStoreSync,
  ignore,
  toggleTheme,
  useAccountArrival,
  useFrameworkListeners,
  useOutsideLinks,
  usePageEvents,
  useStorageWatch,
} from './windowWiring';

/** Uploads what a guest handed over to the signed-in account, when there is any. */
function uploadGuestData(): void {
  if (useTaskStore.getState().pendingGuestData) void useTaskStore.getState().syncLocalToApi();
}

export { outsideLinkTarget } from './windowWiring';
export { TOAST_EVENT, OPEN_LOGIN_EVENT };
export type { ToastEventDetail };

export function isMainRoute(pathname: string): boolean {
  return pathname !== '/sticky' && pathname !== '/task-modal';
}

export interface AppWiring {
  pathname: string;
  openLogin: () => void;
  closeLogin: () => void;
  setInitError: (message: string | null) => void;
}

export function useAppWiring({ pathname, openLogin, closeLogin, setInitError }: AppWiring): void {
  const navigate = useNavigate();
  const pathRef = useRef(pathname);
  pathRef.current = pathname;
  const callbacks = useRef({ openLogin, closeLogin, setInitError, navigate });
  callbacks.current = { openLogin, closeLogin, setInitError, navigate };
  const loadFromApi = () => useTaskStore.getState().loadFromApi();

  // 1. The theme is set by the shell itself, before the first paint.

  // 2. Outside links open in the system browser.
  useOutsideLinks();

  // 3. Notification poll.
  useNotificationPolling();

  // 4-6. Window events of the page.
  usePageEvents(() => callbacks.current.openLogin());

  // Storage that cannot be written, in every window; the main window tells of damaged storage.
  useStorageWatch(() => isMainRoute(pathRef.current));

  // 7. Deep links. Only the main window signs in with them: it holds the
  // sign-in dialog and the user the person sees, and a code is good once.
  // A note or the editor leaves the link (and its one-time state) to it.
  useEffect(() => {
    if (!isMainRoute(pathRef.current)) return;
    let disposed = false;
    let unlisten: UnlistenFn | null = null;
    const ctx = {
      focusMainWindow: () => window.electronAPI?.focusMainWindow(),
      closeLogin: () => callbacks.current.closeLogin(),
      loadFromApi,
    };
    (async () => {
      const current = await getCurrentDeepLink();
      if (Array.isArray(current) && current.length > 0) await handleDeepLinkUrls(current, ctx);
      if (disposed) return;
      const remove = await listen<string[]>('deep-link://new-url', (e) => void handleDeepLinkUrls(e.payload, ctx));
      if (disposed) remove();
      else unlisten = remove;
    })().catch((error) => console.error('[DeepLink] setup failed:', error));
    return () => {
      disposed = true;
      unlisten?.();
    };
  }, []);

  // 8. Bootstrap; then the main window alone replays the offline queue. The
  // main window keeps the session and the tasks, and alone reopens the notes
  // (a note's window starts without this shell).
  useEffect(() => {
    let stopReplay: (() => void) | null = null;
    let disposed = false;
    let stopFollowing: (() => void) | null = null;
    runBootstrap({
      loadFromApi,
      setInitError: (m) => callbacks.current.setInitError(m),
      reopenNotes: isMainRoute(pathRef.current),
    })
      .catch((error) => console.error('[App] bootstrap failed:', error))
      .finally(() => {
        if (disposed || !isMainRoute(pathRef.current)) return;
        stopReplay = startQueueReplay();
        // What a guest handed over and has not reached the account yet goes on.
        uploadGuestData();
        // Another account signed in here: its notes come back where they were.
        stopFollowing = onAccountBound((accountId) => {
          if (accountId === null) return;
          reopenStickyWindows();
          uploadGuestData();
        });
      });
    return () => {
      disposed = true;
      stopReplay?.();
      stopFollowing?.();
    };
  }, []);

  // 9. A guest (or nobody) became a signed-in user: load the account's data.
  useAccountArrival(loadFromApi);

  // 10-13 and 16. Framework and native events.
  useFrameworkListeners(async (add) => {
    await add('quillet:request-sync', emitStoreSync);
    await add('quillet:store-changed', () => {
      loadFromApi().catch((error) => console.error('[App] loadFromApi after store-changed failed:', error));
    });
    await add('sticky:closed', () => {
      window.dispatchEvent(new CustomEvent(STICKY_NOTES_CHANGED));
    });
    await add('task:create', () => {
      if (isMainRoute(pathRef.current)) useTaskStore.getState().setCreateModalOpen(true);
    });
    await add('sticky:create', () => {
      if (!isMainRoute(pathRef.current)) return;
      const id = useTaskStore.getState().selectedTaskId;
      const bridge = window.electronAPI;
      if (id && bridge?.createStickyWindow) ignore(bridge.createStickyWindow(id));
    });
    await add('theme:toggle', toggleTheme);
    await add('pomodoro:start', () => {
      if (!isMainRoute(pathRef.current)) return;
      callbacks.current.navigate('/pomodoro');
      setTimeout(() => startPomodoro(), 300);
    });
    await add('task-modal:closed', () => {
      const store = useTaskStore.getState();
      store.setCreateModalOpen(false);
      store.setEditModalOpen(false);
      store.setSelectedTask(null);
    });
  }, 'event');

  // 14, 15, 17. The task store's editor flags open or focus the editor window.
  useEffect(
    () =>
      useTaskStore.subscribe((state, prev) => {
        const bridge = window.electronAPI;
        if (!bridge) return;
        const due = state.createModalDefaultDueDate || undefined;
        const list = state.createModalDefaultListId || undefined;
        if (state.isCreateModalOpen && !prev.isCreateModalOpen) {
          ignore(bridge.createTaskModalWindow('create', undefined, due, list));
        }
        if (state.isEditModalOpen && !prev.isEditModalOpen) {
          ignore(bridge.createTaskModalWindow('edit', state.selectedTaskId ?? undefined, due, list));
        }
        if (state.modalShakeTick !== prev.modalShakeTick && state.modalShakeTick > 0) {
          ignore(bridge.focusTaskModalWindow());
        }
      }),
    [],
  );
}
