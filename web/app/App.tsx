import { Suspense, useCallback, useEffect, useState, useSyncExternalStore } from 'react';
import { Route, Routes, useLocation } from 'react-router-dom';
import { useAuthStore } from '../foundation/auth/authStore';
import { ErrorBoundary } from '../foundation/ui/ErrorBoundary';
import { dismissStorageStartNotice, storageStartNotice, subscribeStorageProblem } from '../foundation/storage';
import { ToastContainer } from '../foundation/ui/Toast';
import { errorText } from '../foundation/ui/errorText';
import { WarningIcon } from '../foundation/ui/icons';
import { useTaskStore } from '../tasks/store/taskStore';
import { PendingChangesBar } from '../tasks/offline/PendingChangesBar';
import { guestBootstrap } from './bootstrap';
import { Layout } from './Layout';
import { TitleBar } from './TitleBar';
import {
  FloatingNotice,
  GuestBanner,
  NetworkBanners,
  PasswordBanner,
  StorageBanner,
  StorageErrorBanner,
  SyncErrorNotice,
} from './shellParts';
import { PasswordHintDialog } from './dialogs';
import { KanbanPage, QuickCapture, TaskModalPage } from './pages';
import {
  AdminPage,
  CalendarPage,
  EnergySettings,
  LoginDialog,
  PomodoroPage,
  prepareCalendar,
  SettingsPage,
  TrashPage,
} from './features';
import { isMainRoute, useAppWiring, type AppWiring } from './useAppWiring';
import { subscribeWindowStart, windowStarted } from './preparedEditorStart';
import { useThemeInit } from './windowWiring';

export { BOUNCES, hasLiveTasks } from './shellParts';

/** Opt-ins of the router, set the same wherever the app is rendered. */
export const ROUTER_FUTURE = { v7_startTransition: true, v7_relativeSplatPath: true } as const;

/** The shell's listeners and start-up work, from the moment the window starts. */
function Wiring(props: AppWiring) {
  useAppWiring(props);
  return null;
}

export function App() {
  const { pathname } = useLocation();
  // Before the first paint, so a dark window does not start light.
  useThemeInit();
  // A prepared editor is drawn ahead and starts once handed its task.
  const started = useSyncExternalStore(subscribeWindowStart, windowStarted);
  const [loginOpen, setLoginOpen] = useState(false);
  const [setPasswordOpen, setSetPasswordOpen] = useState(false);
  const [initError, setInitError] = useState<string | null>(null);

  const user = useAuthStore((s) => s.user);
  const storageNotice = useSyncExternalStore(subscribeStorageProblem, storageStartNotice);

  const openLogin = useCallback(() => setLoginOpen(true), []);
  const closeLogin = useCallback(() => setLoginOpen(false), []);

  const mainWindow = isMainRoute(pathname);
  // A second after start, once the windows' start-up work leaves the thread
  // free, the main window readies the calendar in the background.
  useEffect(() => {
    if (!mainWindow) return;
    let cancel: (() => void) | undefined;
    const timer = setTimeout(() => {
      cancel = prepareCalendar();
    }, 1000);
    return () => {
      clearTimeout(timer);
      cancel?.();
    };
  }, [mainWindow]);
  const retryInit = () => {
    guestBootstrap({ loadFromApi: () => useTaskStore.getState().loadFromApi(), setInitError }).catch((error) =>
      console.error('[App] Guest login failed:', error),
    );
  };

  return (
    <ErrorBoundary>
      <div
        data-testid="app-shell"
        className="flex flex-col h-screen overflow-hidden bg-white dark:bg-slate-900 text-slate-800 dark:text-slate-100"
      >
        {mainWindow && <TitleBar />}
        <ToastContainer />
        {user?.role === 'GUEST' && <GuestBanner onLogin={openLogin} mainWindow={mainWindow} />}
        <NetworkBanners>{mainWindow && <PendingChangesBar />}</NetworkBanners>
        <StorageErrorBanner />
        {mainWindow && storageNotice && (
          <StorageBanner testId="storage-damaged" text={storageNotice} onDismiss={dismissStorageStartNotice} />
        )}
        <SyncErrorNotice />
        {initError !== null && (
          <FloatingNotice tone="orange">
            <WarningIcon className="w-4 h-4 shrink-0" />
            <span className="truncate">初始化失败：{errorText(initError, '请稍后重试')}</span>
            <button type="button" onClick={retryInit} className="ml-1 font-semibold hover:underline">
              重试
            </button>
          </FloatingNotice>
        )}
        <PasswordBanner onSet={() => setSetPasswordOpen(true)} />
        <div className="flex-1 min-h-0 flex flex-col overflow-y-auto">
          <Routes>
            <Route element={<Layout className="flex-1 min-h-0 overflow-hidden" />}>
              <Route
                path="/"
                element={
                  <Suspense fallback={null}>
                    <KanbanPage />
                  </Suspense>
                }
              />
              <Route path="/calendar" element={<CalendarPage />} />
              <Route path="/pomodoro" element={<PomodoroPage />} />
              <Route path="/settings" element={<SettingsPage energySettings={<EnergySettings />} />} />
              <Route path="/trash" element={<TrashPage />} />
            </Route>
            <Route
              path="/task-modal"
              element={
                <Suspense fallback={null}>
                  <TaskModalPage />
                </Suspense>
              }
            />
            <Route path="/admin/*" element={<AdminPage />} />
          </Routes>
        </div>
        {loginOpen && <LoginDialog onClose={closeLogin} />}
        {setPasswordOpen && <PasswordHintDialog onClose={() => setSetPasswordOpen(false)} />}
        {mainWindow && (
          <Suspense fallback={null}>
            <QuickCapture />
          </Suspense>
        )}
      </div>
      {/* After the shell: its effects run after the shell's. */}
      {started && <Wiring pathname={pathname} openLogin={openLogin} closeLogin={closeLogin} setInitError={setInitError} />}
    </ErrorBoundary>
  );
}
