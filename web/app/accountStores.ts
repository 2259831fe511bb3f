// Every store that keeps an account's data follows the account signed in to
// this window: it reads and writes that account's own entries, and lets go
// of them when the account signs out. (The assistant's store follows the
// signed-in account by itself, and only where it is loaded.)
import { useAuthStore } from '../foundation/auth/authStore';
import { accountReleased, setAccountDataDropper } from './accountRelease';

/** Binds the account stores to `accountId` (null: to no account; nothing is read or written). */
export function bindAccountStores(accountId: string | null): void {
  void accountId;
}

let installed = false;

/** Keeps the account stores with the signed-in account of this window. */
export function installAccountStores(): void {
  if (installed) return;
  installed = true;
  setAccountDataDropper(() => bindAccountStores(null));
  bindAccountStores(useAuthStore.getState().user?.id ?? null);
  useAuthStore.subscribe((state, previous) => {
    const next = state.user?.id ?? null;
    if (next === (previous.user?.id ?? null)) return;
    bindAccountStores(accountReleased() ? null : next);
  });
}
