// Sign-out as the whole page sees it: the parts of the page that hold an
// account's data register here and let go of it before the session ends.
import { authApi } from '../api/authApi';

/** Broadcast to every window when the signed-in account signs out; payload {accountId}. */
export const ACCOUNT_RELEASED_EVENT = 'quillet:account-released';

export interface AccountReleasedPayload {
  accountId: string | null;
}

export type ReleaseHook = (accountId: string | null) => void | Promise<void>;

const hooks = new Set<ReleaseHook>();

/** Runs `hook` at every sign-out of this window, before the tokens go; returns the remover. */
export function onSignOut(hook: ReleaseHook): () => void {
  hooks.add(hook);
  return () => hooks.delete(hook);
}

export async function runSignOutHooks(accountId: string | null): Promise<void> {
  for (const hook of [...hooks]) {
    try {
      await hook(accountId);
    } catch (error) {
      console.error('[Auth] sign-out step failed:', error);
    }
  }
}

/** How long a sign-out waits for the service to end the session. */
export const END_SESSION_WAIT_MS = 3000;

/**
 * Asks the service to end this device's session, best effort: unreachable,
 * slow or refusing, the local sign-out goes on all the same.
 */
export async function endSessionAtService(refreshToken: string | null, waitMs = END_SESSION_WAIT_MS): Promise<boolean> {
  if (!refreshToken) return false;
  if (typeof navigator !== 'undefined' && navigator.onLine === false) return false;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const gaveUp = new Promise<false>((resolve) => {
    timer = setTimeout(() => resolve(false), waitMs);
  });
  try {
    return await Promise.race([authApi.logout(refreshToken).then(() => true), gaveUp]);
  } catch (error) {
    console.warn('[Auth] the service could not end the session:', error);
    return false;
  } finally {
    clearTimeout(timer);
  }
}
