// The settings page: account, look, the assistant's energy settings, the
// pomodoro lengths, password, devices and "关于".
import type { ReactNode } from 'react';
import { useAuthStore } from '../../foundation/auth/authStore';
import { classNames } from '../../foundation/ui/classNames';
import { PomodoroSettings } from '../pomodoro/PomodoroSettings';
import { useThemeStore, type Theme } from '../theme/themeStore';
import { AccountCard } from './AccountCard';
import { DevicesCard } from './DevicesCard';
import { PasswordCard } from './PasswordCard';
import { SettingsCard } from './SettingsCard';

export const APP_VERSION = '0.2.0';

function ThemeButton({ theme, label }: { theme: Theme; label: string }) {
  const current = useThemeStore((s) => s.theme);
  const active = current === theme;
  return (
    <button
      type="button"
      title={label}
      aria-label={label}
      aria-pressed={active}
      onClick={() => {
        if (!active) useThemeStore.getState().toggleTheme();
      }}
      className={classNames(
        'w-10 h-10 rounded-full border-2 transition-colors',
        theme === 'light' ? 'bg-white' : 'bg-slate-800',
        active ? 'border-primary-500 ring-2 ring-primary-500/30' : 'border-slate-200 dark:border-slate-600',
      )}
    />
  );
}

function AppearanceCard() {
  return (
    <SettingsCard title="外观" testId="appearance-card">
      <div className="flex items-center justify-between">
        <div>
          <p className="text-sm font-medium text-slate-700 dark:text-slate-200">主题</p>
          <p className="text-xs text-slate-400">选择你喜欢的界面主题</p>
        </div>
        <div className="flex gap-3">
          <ThemeButton theme="light" label="浅色" />
          <ThemeButton theme="dark" label="深色" />
        </div>
      </div>
    </SettingsCard>
  );
}

export interface SettingsPageProps {
  /** The assistant's energy settings, shown in their own card. */
  energySettings?: ReactNode;
}

export function SettingsPage({ energySettings }: SettingsPageProps) {
  const signedIn = useAuthStore((s) => !!s.user && s.user.role !== 'GUEST');
  return (
    <div className="w-full max-w-[672px] mx-auto flex flex-col gap-5 pb-8" data-testid="settings-page">
      <h1 className="text-2xl font-bold text-slate-800 dark:text-slate-100">设置</h1>
      <AccountCard />
      <AppearanceCard />
      {energySettings !== undefined && energySettings !== null && (
        <SettingsCard testId="energy-card">{energySettings}</SettingsCard>
      )}
      <SettingsCard title="番茄钟" testId="pomodoro-card">
        <PomodoroSettings />
      </SettingsCard>
      {signedIn && <PasswordCard />}
      {signedIn && <DevicesCard />}
      <SettingsCard title="关于" testId="about-card">
        <p className="text-sm text-slate-700 dark:text-slate-200">岚笺 Quillet</p>
        <p className="mt-1 text-xs text-slate-400">版本 {APP_VERSION} · 把任务贴在桌面上的待办管理工具</p>
      </SettingsCard>
    </div>
  );
}
