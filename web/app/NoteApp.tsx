// A sticky note's window: the note under the banners every window shows,
// with the listeners a note answers. The main window's shell (title bar,
// layout, bootstrap, deep links, the tray's and shortcuts' actions, the
// editor's flags) stays with the main window.
import { useCallback, useState } from 'react';
import { useAuthStore } from '../foundation/auth/authStore';
import { ErrorBoundary } from '../foundation/ui/ErrorBoundary';
import { ToastContainer } from '../foundation/ui/Toast';
import { useTaskStore } from '../tasks/store/taskStore';
import { StickyNotePage } from '../windows/sticky/StickyNotePage';
import { LoginDialog, PasswordHintDialog } from './dialogs';
import { GuestBanner, NetworkBanners, PasswordBanner, StickyFallback, StorageErrorBanner, SyncErrorNotice } from './shellParts';
import {
  emitStoreSync,
  toggleTheme,
  useAccountArrival,
  useFrameworkListeners,
  useOutsideLinks,
  usePageEvents,
  useStorageWatch,
  useThemeInit,
} from './windowWiring';

const loadFromApi = () => useTaskStore.getState().loadFromApi();
const notMain = () => false;

function useNoteWiring(openLogin: () => void): void {
  useThemeInit();
  useOutsideLinks();
  usePageEvents(openLogin);
  useStorageWatch(notMain);
  useAccountArrival(loadFromApi);
  useFrameworkListeners(async (add) => {
    await add('quillet:request-sync', emitStoreSync);
    await add('theme:toggle', toggleTheme);
  }, 'event');
}

export function NoteApp() {
  const [loginOpen, setLoginOpen] = useState(false);
  const [setPasswordOpen, setSetPasswordOpen] = useState(false);
  const user = useAuthStore((s) => s.user);
  const openLogin = useCallback(() => setLoginOpen(true), []);
  const closeLogin = useCallback(() => setLoginOpen(false), []);
  useNoteWiring(openLogin);

  return (
    <ErrorBoundary>
      <div
        data-testid="app-shell"
        className="flex flex-col h-screen overflow-hidden bg-white dark:bg-slate-900 text-slate-800 dark:text-slate-100"
      >
        <ToastContainer />
        {user?.role === 'GUEST' && <GuestBanner onLogin={openLogin} mainWindow={false} />}
        <NetworkBanners />
        <StorageErrorBanner />
        <SyncErrorNotice />
        <PasswordBanner onSet={() => setSetPasswordOpen(true)} />
        <div className="flex-1 min-h-0 flex flex-col overflow-hidden">
          <ErrorBoundary fallback={<StickyFallback />}>
            <StickyNotePage />
          </ErrorBoundary>
        </div>
        {loginOpen && <LoginDialog onClose={closeLogin} />}
        {setPasswordOpen && <PasswordHintDialog onClose={() => setSetPasswordOpen(false)} />}
      </div>
    </ErrorBoundary>
  );
}
