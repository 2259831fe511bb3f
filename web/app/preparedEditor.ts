// An editor window prepared ahead: its page's code is loaded while it waits,
// hidden, for the native side to hand it its address through
// `window.__quilletTakeEditor`. Only then does the page start, as a freshly
// opened editor does, so it reads whoever is signed in and the saved tasks
// as they are at that moment.
import { useAuthStore } from '../foundation/auth/authStore';
import { preloadRoute } from './pages';

declare global {
  interface Window {
    __quilletTakeEditor?: (address: unknown) => boolean;
  }
}

const EDITOR_ROUTE = /^#\/task-modal(?:\?|$)/;

function queryOf(hash: string): URLSearchParams {
  const at = hash.indexOf('?');
  return new URLSearchParams(at < 0 ? '' : hash.slice(at + 1));
}

export function isPreparedEditor(hash: string): boolean {
  return EDITOR_ROUTE.test(hash) && queryOf(hash).has('prepared');
}

/**
 * Resolves at once in every other window. A prepared editor loads the
 * editor's code, then waits until it is given an editor address (answering
 * true); anything else is refused with false and it waits on.
 */
export async function editorTaken(win: Window = window): Promise<void> {
  if (!isPreparedEditor(win.location.hash)) return;
  await preloadRoute(win.location.hash);
  await new Promise<void>((resolve) => {
    win.__quilletTakeEditor = (address: unknown) => {
      if (typeof address !== 'string' || !EDITOR_ROUTE.test(address) || isPreparedEditor(address)) return false;
      delete win.__quilletTakeEditor;
      win.history.replaceState(win.history.state, '', address);
      // Read when the page loaded: the person may have signed in or out since.
      void useAuthStore.persist.rehydrate();
      performance.mark?.('task-modal:taken');
      resolve();
      return true;
    };
  });
}
