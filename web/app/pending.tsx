// Pieces the shell wires in but that come with later parts of the page.
// Each stand-in has the interface of the piece that replaces it.
import { lazy, Suspense, type ReactNode } from 'react';
import { useTaskStore } from '../tasks/store/taskStore';
import { usePomodoroStore } from '../windows/pomodoro/pomodoroStore';

const LazyLoginDialog = lazy(() => import('../foundation/auth/LoginDialog').then((m) => ({ default: m.LoginDialog })));
const LazySetPasswordDialog = lazy(() =>
  import('../foundation/auth/SetPasswordDialog').then((m) => ({ default: m.SetPasswordDialog })),
);
const LazyPomodoroPage = lazy(() => import('../windows/pomodoro/PomodoroPage').then((m) => ({ default: m.PomodoroPage })));
const LazySettingsPage = lazy(() => import('../windows/settings/SettingsPage').then((m) => ({ default: m.SettingsPage })));

/** Sign-in dialog; a sign-in from it uploads the guest's local data once. */
export function LoginDialog({ onClose }: { onClose: () => void }): JSX.Element | null {
  return (
    <Suspense fallback={null}>
      <LazyLoginDialog onClose={onClose} onSignedIn={() => useTaskStore.getState().syncLocalToApi()} />
    </Suspense>
  );
}

/** Set-password dialog of the password hint. */
export function SetPasswordDialog(props: { email: string; onClose: () => void; onSuccess: () => void }): JSX.Element | null {
  return (
    <Suspense fallback={null}>
      <LazySetPasswordDialog {...props} />
    </Suspense>
  );
}

/** Notification bell of the sidebar. */
export { NotificationCenter } from '../windows/notifications/NotificationCenter';

/** The notification poll (main window only). */
export { useNotificationPolling } from '../windows/notifications/useNotificationPolling';

/** Starts a pomodoro period (the tray's "开始番茄钟"). */
export function startPomodoro(): void {
  usePomodoroStore.getState().start();
}

function PlaceholderPage({ title }: { title: string }) {
  return (
    <div className="flex-1 flex items-center justify-center text-slate-400 dark:text-slate-500">
      <h1 className="text-2xl font-semibold">{title}</h1>
    </div>
  );
}

/** The assistant's energy settings, shown in the settings page's slot (replaced by the energy settings). */
export function EnergySettings(): JSX.Element | null {
  return null;
}

export const CalendarPage = () => <PlaceholderPage title="日历" />;
export function PomodoroPage() {
  return (
    <Suspense fallback={null}>
      <LazyPomodoroPage />
    </Suspense>
  );
}
export function SettingsPage(props: { energySettings?: ReactNode }) {
  return (
    <Suspense fallback={null}>
      <LazySettingsPage {...props} />
    </Suspense>
  );
}
export const TrashPage = () => <PlaceholderPage title="回收站" />;
export const TaskModalPage = () => <PlaceholderPage title="任务" />;
export const AdminPage = () => <PlaceholderPage title="运营后台" />;
