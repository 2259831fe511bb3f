// Start of a window: restore or create the session, load the tasks, reopen the notes.
import { api } from '../foundation/api/client';
import { useAuthStore } from '../foundation/auth/authStore';
import { afterShown } from '../foundation/frameMark';
import { useDesktopStore } from '../windows/desktop/desktopStore';

export interface BootstrapContext {
  loadFromApi: () => Promise<void>;
  setInitError: (message: string | null) => void;
  /** Only the main window reopens the pinned notes (default true). */
  reopenNotes?: boolean;
}

// How long a load waits at most for the window's next frame.
const FRAME_WAIT_MS = 100;

const isOffline = () => typeof navigator !== 'undefined' && navigator.onLine === false;

export async function guestBootstrap(ctx: BootstrapContext): Promise<void> {
  ctx.setInitError(null);
  await api.clearTokens();
  await useAuthStore.getState().guestLogin();
  const error = useAuthStore.getState().error;
  if (error) {
    if (isOffline() || error.includes('Network error') || error.includes('connection')) {
      console.log('[App] Offline mode, skipping guest login');
      return;
    }
    console.error('[App] Guest login failed:', error);
    ctx.setInitError(error);
    return;
  }
  await ctx.loadFromApi();
}

export function reopenStickyWindows(): void {
  const bridge = typeof window !== 'undefined' ? window.electronAPI : undefined;
  if (!bridge) return;
  for (const taskId of Object.keys(useDesktopStore.getState().stickyNotes)) {
    bridge.createStickyWindow(taskId).catch(() => undefined);
  }
}

export async function runBootstrap(ctx: BootstrapContext): Promise<void> {
  await useAuthStore.getState().init();
  // A session whose access token is damaged still holds its refresh token: it is renewed, not replaced by a new guest.
  const token = (await api.getAccessToken()) ?? (await api.getRefreshToken());
  const user = useAuthStore.getState().user;
  if (isOffline()) {
    if (user) console.log('[App] Offline start with cached user');
    else if (!token) await guestBootstrap(ctx);
    if (ctx.reopenNotes !== false) reopenStickyWindows();
    return;
  }
  // A stored token was refused by `init` already (and cleared); one still
  // stored is kept even without a user, e.g. when the service answered 5xx.
  if (!token) {
    await guestBootstrap(ctx);
    if (ctx.reopenNotes !== false) reopenStickyWindows();
    return;
  }
  // A returning session's notes draw their saved tasks: they open while the
  // task list loads, not after it. The board draws the saved tasks first: the
  // session is checked before the first render, and the reload (whose answer
  // is large) is not let in ahead of that frame.
  if (ctx.reopenNotes !== false) reopenStickyWindows();
  await new Promise<void>((shown) => afterShown(shown, FRAME_WAIT_MS));
  await ctx.loadFromApi();
}
