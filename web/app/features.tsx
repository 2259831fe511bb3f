// The pages and pieces the shell wires in. Each keeps the interface the shell
// was built against; most load as their own chunk, so a window loads only
// what it shows.
import { lazy, Suspense, type ReactNode } from 'react';
import { usePomodoroStore } from '../windows/pomodoro/pomodoroStore';

const LazyPomodoroPage = lazy(() => import('../windows/pomodoro/PomodoroPage').then((m) => ({ default: m.PomodoroPage })));
const LazySettingsPage = lazy(() => import('../windows/settings/SettingsPage').then((m) => ({ default: m.SettingsPage })));

export { LoginDialog, SetPasswordDialog } from './dialogs';

/** Notification bell of the sidebar. */
export { NotificationCenter } from '../windows/notifications/NotificationCenter';

/** The notification poll (main window only). */
export { useNotificationPolling } from '../windows/notifications/useNotificationPolling';

/** Starts a pomodoro period (the tray's "开始番茄钟"). */
export function startPomodoro(): void {
  usePomodoroStore.getState().start();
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

export { LazyCalendarPage as CalendarPage, prepareCalendar } from '../tasks/calendar/LazyCalendarPage';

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

export { TrashPage } from '../tasks/trash/TrashPage';

// The operator console is its own chunk: only a window that shows it loads it.
const ConsolePage = lazy(() => import('../console/AdminPage').then((m) => ({ default: m.AdminPage })));

export const AdminPage = () => (
  <Suspense fallback={null}>
    <ConsolePage />
  </Suspense>
);
