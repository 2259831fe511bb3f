// What every window of the page listens to, the main window's and the
// editor's application as well as a sticky note: the theme, outside links,
// the page's toasts and the end of a session, storage problems, a guest
// becoming an account, and the framework events every window answers.
import { useEffect, useLayoutEffect, useRef } from 'react';
import { emit, isDesktop, listen, openUrl, type UnlistenFn } from '@platform';
import { api, AUTH_ERROR_EVENT } from '../foundation/api/client';
import { OPEN_LOGIN_EVENT, requestLogin, TOAST_EVENT, type ToastEventDetail } from '../foundation/events';
import { useAuthStore, SIGNED_OUT_STATE } from '../foundation/auth/authStore';
import type { User } from '../foundation/api/types';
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
import { useThemeStore } from '../windows/theme/themeStore';

const TOAST_TYPES: ToastType[] = ['success', 'error', 'warning', 'info'];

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

export const ignore = (result: Promise<unknown> | undefined) => {
  result?.catch(() => undefined);
};

/** Registers framework listeners one after another; all are removed on cleanup. */
export function useFrameworkListeners(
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

/** The theme, before the first paint, so a dark window does not start light. */
export function useThemeInit(): void {
  useLayoutEffect(() => {
    useThemeStore.getState().init();
  }, []);
}

/** Outside links open in the system browser. */
export function useOutsideLinks(): void {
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
}

/** The page's own events: toasts, the end of a session, the sign-in request, storage notices. */
export function usePageEvents(openLogin: () => void): void {
  const open = useRef(openLogin);
  open.current = openLogin;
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
    const onOpenLogin = () => open.current();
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
}

/**
 * Storage that cannot be written: every window shows it, as the native side
 * finds it at start and whenever it changes. Local storage the start-up found
 * damaged is told of by the main window (`isMain`, asked once it is checked).
 */
export function useStorageWatch(isMain: () => boolean): void {
  useEffect(() => {
    if (!isDesktop()) return;
    let disposed = false;
    let unlisten: UnlistenFn | null = null;
    (async () => {
      const remove = await listen<string | null>(STORAGE_ERROR_EVENT, (e) => setStorageProblem(e.payload));
      if (disposed) remove();
      else unlisten = remove;
      await checkStorage();
      if (isMain()) await takeStorageStartNotice();
    })().catch((error) => console.error('[Storage] watch failed:', error));
    return () => {
      disposed = true;
      unlisten?.();
    };
  }, []);
}

/** A guest (or nobody) became a signed-in user: `load` the account's data. */
export function useAccountArrival(load: () => Promise<void>): void {
  const previousUser = useRef<User | null>(useAuthStore.getState().user);
  useEffect(
    () =>
      useAuthStore.subscribe((state) => {
        const next = state.user;
        const previous = previousUser.current;
        if (next === previous) return;
        if ((!previous || previous.role === 'GUEST') && next && next.role !== 'GUEST') {
          void load();
        }
        previousUser.current = next;
      }),
    [],
  );
}

/** Answers `quillet:request-sync` with this window's task data. */
export function emitStoreSync(): void {
  const { tasks, lists, currentListId, trashedTasks } = useTaskStore.getState();
  emit('quillet:store-sync', { tasks, lists, currentListId, trashedTasks }).catch((error) =>
    console.error('[App] quillet:store-sync emit failed:', error),
  );
}

/** Switches this window's theme with the others (the tray's and the shortcut's `theme:toggle`). */
export function toggleTheme(): void {
  useThemeStore.getState().toggleTheme();
}
