// Pieces the shell wires in but that come with later parts of the page.
// Each stand-in has the interface of the piece that replaces it.
import { lazy, Suspense, useEffect, type ReactNode } from 'react';

/** Sign-in dialog (replaced by the sign-in dialogs). */
export function LoginDialog(_props: { onClose: () => void }): JSX.Element | null {
  return null;
}

/** Set-password dialog (replaced by the sign-in dialogs). */
export function SetPasswordDialog(_props: { email: string; onClose: () => void; onSuccess: () => void }): JSX.Element | null {
  return null;
}

/** Notification bell of the sidebar (replaced by the notification center). */
export function NotificationCenter(): JSX.Element | null {
  return null;
}

/** The notification poll (replaced by the notification center's polling hook). */
export function useNotificationPolling(): void {
  useEffect(() => undefined, []);
}

/** Starts one pomodoro (replaced by the pomodoro store's start). */
export function startPomodoro(): void {
  /* no timer yet */
}

function PlaceholderPage({ title }: { title: string }) {
  return (
    <div className="flex-1 flex items-center justify-center text-slate-400 dark:text-slate-500">
      <h1 className="text-2xl font-semibold">{title}</h1>
    </div>
  );
}

const LazyEnergySettings = lazy(() =>
  import('../assistant/energy/EnergySettings').then((m) => ({ default: m.EnergySettings })),
);

/** The assistant's energy settings, shown in the settings page's slot; its own chunk. */
export function EnergySettings(): JSX.Element {
  return (
    <Suspense fallback={null}>
      <LazyEnergySettings />
    </Suspense>
  );
}

export { LazyCalendarPage as CalendarPage } from '../tasks/calendar/LazyCalendarPage';
export const PomodoroPage = () => <PlaceholderPage title="番茄钟" />;
/** Settings (replaced by the settings page); renders the energy settings under its title. */
export const SettingsPage = ({ energySettings }: { energySettings?: ReactNode }) => (
  <div className="flex-1 max-w-3xl w-full mx-auto space-y-6">
    <h1 className="text-2xl font-semibold text-slate-800 dark:text-slate-100">设置</h1>
    {energySettings}
  </div>
);
export { TrashPage } from '../tasks/trash/TrashPage';
// The task editor is its own chunk: only the editor window loads it, and
// starts fetching it while the shell starts rather than at its first render.
const loadTaskModalPage = () => import('../tasks/editor/TaskModalPage');
if (typeof window !== 'undefined' && window.location.hash.startsWith('#/task-modal')) loadTaskModalPage().catch(() => undefined);
const LazyTaskModalPage = lazy(() => loadTaskModalPage().then((m) => ({ default: m.TaskModalPage })));
export const TaskModalPage = () => (
  <Suspense fallback={null}>
    <LazyTaskModalPage />
  </Suspense>
);

// The operator console is its own chunk: only a window that shows it loads it.
const ConsolePage = lazy(() => import('../console/AdminPage').then((m) => ({ default: m.AdminPage })));

export const AdminPage = () => (
  <Suspense fallback={null}>
    <ConsolePage />
  </Suspense>
);
