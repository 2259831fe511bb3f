// Pieces the shell wires in but that come with later parts of the page.
// Each stand-in has the interface of the piece that replaces it.
import { useEffect } from 'react';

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

/** The assistant's energy settings, shown in the settings page's slot (replaced by the energy settings). */
export function EnergySettings(): JSX.Element | null {
  return null;
}

export { LazyCalendarPage as CalendarPage } from '../tasks/calendar/LazyCalendarPage';
export const PomodoroPage = () => <PlaceholderPage title="番茄钟" />;
export const SettingsPage = () => <PlaceholderPage title="设置" />;
export { TrashPage } from '../tasks/trash/TrashPage';
export const TaskModalPage = () => <PlaceholderPage title="任务" />;
export const AdminPage = () => <PlaceholderPage title="运营后台" />;
