// Everything the shell listens to: page events, framework events, native
// events of the tray and shortcuts, deep links, and the start-up bootstrap.
import { useEffect, useLayoutEffect, useRef } from 'react';
import { useNavigate } from 'react-router-dom';
import { emit, getCurrentDeepLink, isDesktop, listen, openUrl, type UnlistenFn } from '@platform';
import { api, AUTH_ERROR_EVENT } from '../foundation/api/client';
import { OPEN_LOGIN_EVENT, requestLogin, TOAST_EVENT, type ToastEventDetail } from '../foundation/events';
import { useAuthStore, SIGNED_OUT_STATE } from '../foundation/auth/authStore';
import type { User } from '../foundation/api/types';
import { STICKY_NOTES_CHANGED } from '../foundation/bridge';
import {
  STORAGE_ERROR_EVENT,
  STORAGE_NOTICE_EVENT,
  checkStorage,
  setStorageProblem,
  takeStorageNotices,
  takeStorageStartNotice,
} from '../foundation/storage';
import { toast, useToastStore, type ToastType } from '../foundation/ui/toastStore';
import { useTaskStore } from '../tasks/store/taskStore';
import { startQueueReplay } from '../tasks/offline/offlineQueue';
import { useThemeStore } from '../windows/theme/themeStore';
import { reopenStickyWindows, runBootstrap } from './bootstrap';
import { onAccountBound } from './accountStores';

/** Uploads what a guest handed over to the signed-in account, when there is any. */
function uploadGuestData(): void {
  if (useTaskStore.getState().pendingGuestData) void useTaskStore.getState().syncLocalToApi();
}
import { handleDeepLinkUrls } from './deepLink';
import { startPomodoro, useNotificationPolling } from './features';

export { TOAST_EVENT, OPEN_LOGIN_EVENT };
export type { ToastEventDetail };

const TOAST_TYPES: ToastType[] = ['success', 'error', 'warning', 'info'];

export function isNoteRoute(pathname: string): boolean {
  return pathname === '/sticky';
}

export function isMainRoute(pathname: string): boolean {
  return pathname !== '/sticky' && pathname !== '/task-modal';
}

/** Opens http(s) links to other origins in the system browser. */
export function outsideLinkTarget(href: string | null, pageHref: string): string | null {
  if (!href) return null;
  let target: URL;
  try {
    target = new URL(href, pageHref);
  } catch {
    return null;
  }
  if (target.protocol !== 'http:' && target.protocol !== 'https:') return null;
  let page: URL | null = null;
  try {
    page = new URL(pageHref);
  } catch {
    page = null;
  }
  return page && page.origin === target.origin ? null : target.href;
}

const ignore = (result: Promise<unknown> | undefined) => {
  result?.catch(() => undefined);
};

/** Registers framework listeners one after another; all are removed on cleanup. */
function useFrameworkListeners(
  register: (add: <T>(event: string, handler: (payload: T) => void) => Promise<void>) => Promise<void>,
  label: string,
) {
  useEffect(() => {
    let disposed = false;
    const removers: UnlistenFn[] = [];
    const add = async <T>(event: string, handler: (payload: T) => void) => {
      const unlisten = await listen<T>(event, (e) => handler(e.payload));
      if (disposed) unlisten();
      else removers.push(unlisten);
    };
    register(add).catch((error) => console.error(`[App] ${label} listener setup failed:`, error));
    return () => {
      disposed = true;
      removers.splice(0).forEach((remove) => remove());
    };
  }, []);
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

  // 1. Theme, before the first paint, so a dark window does not start light.
  useLayoutEffect(() => {
    useThemeStore.getState().init();
  }, []);

  // 2. Outside links open in the system browser.
  useEffect(() => {
    const onClick = (event: MouseEvent) => {
      if (event.defaultPrevented) return;
      const anchor = (event.target as Element | null)?.closest?.('a');
      if (!anchor) return;
      const target = outsideLinkTarget(anchor.getAttribute('href'), window.location.href);
      if (!target) return;
      event.preventDefault();
      ignore(openUrl(target));
    };
    document.addEventListener('click', onClick);
    return () => document.removeEventListener('click', onClick);
  }, []);

  // 3. Notification poll.
  useNotificationPolling();

  // 4-6. Window events of the page.
  useEffect(() => {
    const onToast = (event: Event) => {
      const detail = (event as CustomEvent<ToastEventDetail | undefined>).detail;
      if (!detail || typeof detail.message !== 'string' || !detail.message) return;
      const type = TOAST_TYPES.includes(detail.type as ToastType) ? (detail.type as ToastType) : 'info';
      useToastStore.getState().addToast({ type, message: detail.message, duration: detail.duration || 3000 });
      if (type === 'error' || type === 'warning') {
        ignore(window.electronAPI?.sendNativeNotification('Quillet', detail.message));
      }
    };
    // Requests failing together each end the session; the person is told once,
    // and again only after someone has signed in since.
    let sessionEnded = false;
    const unsubscribeUser = useAuthStore.subscribe((state, previous) => {
      if (state.user && !previous.user) sessionEnded = false;
    });
    const onAuthError = () => {
      if (sessionEnded) return;
      sessionEnded = true;
      toast.error('登录已过期，请重新登录');
      void api.clearTokens().then(() => {
        useAuthStore.setState({ ...SIGNED_OUT_STATE });
        requestLogin();
      });
    };
    const onOpenLogin = () => callbacks.current.openLogin();
    // Storage problems found before the shell listened, then as they come.
    for (const message of takeStorageNotices()) toast.error(message);
    const onStorageNotice = (event: Event) => {
      const message = (event as CustomEvent<unknown>).detail;
      if (typeof message === 'string' && message) toast.error(message);
      takeStorageNotices();
    };
    window.addEventListener(STORAGE_NOTICE_EVENT, onStorageNotice);
    window.addEventListener(TOAST_EVENT, onToast);
    window.addEventListener(AUTH_ERROR_EVENT, onAuthError);
    window.addEventListener(OPEN_LOGIN_EVENT, onOpenLogin);
    return () => {
      window.removeEventListener(STORAGE_NOTICE_EVENT, onStorageNotice);
      window.removeEventListener(TOAST_EVENT, onToast);
      window.removeEventListener(AUTH_ERROR_EVENT, onAuthError);
      window.removeEventListener(OPEN_LOGIN_EVENT, onOpenLogin);
      unsubscribeUser();
    };
  }, []);

  // Storage that cannot be written: every window shows it, as the native
  // side finds it at start and whenever it changes.
  useEffect(() => {
    if (!isDesktop()) return;
    let disposed = false;
    let unlisten: UnlistenFn | null = null;
    (async () => {
      const remove = await listen<string | null>(STORAGE_ERROR_EVENT, (e) => setStorageProblem(e.payload));
      if (disposed) remove();
      else unlisten = remove;
      await checkStorage();
      // Local storage the start-up found damaged: the main window tells of it.
      if (isMainRoute(pathRef.current)) await takeStorageStartNotice();
    })().catch((error) => console.error('[Storage] watch failed:', error));
    return () => {
      disposed = true;
      unlisten?.();
    };
  }, []);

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

  // 8. Bootstrap; then the main window alone replays the offline queue. A
  // note starts slim: it shows its task from the shared store at once and
  // fetches only when that holds nothing for it; the main window keeps the
  // session and the tasks, and alone reopens the notes.
  useEffect(() => {
    if (isNoteRoute(pathRef.current)) return;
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
  const previousUser = useRef<User | null>(useAuthStore.getState().user);
  useEffect(
    () =>
      useAuthStore.subscribe((state) => {
        const next = state.user;
        const previous = previousUser.current;
        if (next === previous) return;
        if ((!previous || previous.role === 'GUEST') && next && next.role !== 'GUEST') {
          void loadFromApi();
        }
        previousUser.current = next;
      }),
    [],
  );

  // 10-13 and 16. Framework and native events.
  useFrameworkListeners(async (add) => {
    await add('quillet:request-sync', () => {
      const { tasks, lists, currentListId, trashedTasks } = useTaskStore.getState();
      emit('quillet:store-sync', { tasks, lists, currentListId, trashedTasks }).catch((error) =>
        console.error('[App] quillet:store-sync emit failed:', error),
      );
    });
    await add('quillet:store-changed', () => {
      // A note takes up the main window's reload through the shared store.
      if (isNoteRoute(pathRef.current)) return;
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
    await add('theme:toggle', () => useThemeStore.getState().toggleTheme());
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
