// The signed-in devices of the user, with sign-out of the others.
import { useEffect, useState } from 'react';
import { useAuthStore } from '../../foundation/auth/authStore';
import { classNames } from '../../foundation/ui/classNames';
import { SettingsCard, smallButton } from './SettingsCard';

function formatLastUsed(iso: string): string {
  const date = new Date(iso);
  return Number.isNaN(date.getTime()) ? '' : date.toLocaleString('zh-CN');
}

export function SessionRevokeButton({ sessionId }: { sessionId: string }) {
  const [busy, setBusy] = useState(false);
  const revoke = async () => {
    setBusy(true);
    try {
      await useAuthStore.getState().revokeSession(sessionId);
      await useAuthStore.getState().loadSessions();
    } catch (error) {
      console.error('[SettingsPage] revoke session failed:', error);
    } finally {
      setBusy(false);
    }
  };
  return (
    <button type="button" className={smallButton('plain', 'xs')} disabled={busy} onClick={() => void revoke()}>
      {busy ? '下线中...' : '下线'}
    </button>
  );
}

export function DevicesCard() {
  const userId = useAuthStore((s) => s.user?.id ?? null);
  const sessions = useAuthStore((s) => s.sessions);
  const currentSessionId = useAuthStore((s) => s.currentSessionId);

  useEffect(() => {
    if (userId) void useAuthStore.getState().loadSessions();
  }, [userId]);

  const revokeOthers = async () => {
    try {
      await useAuthStore.getState().revokeOtherSessions();
      await useAuthStore.getState().loadSessions();
    } catch (error) {
      console.error('[SettingsPage] revoke sessions failed:', error);
    }
  };

  return (
    <SettingsCard
      title="设备管理"
      testId="devices-card"
      action={
        sessions.length > 1 && (
          <button type="button" className={smallButton('danger')} onClick={() => void revokeOthers()}>
            注销其他设备
          </button>
        )
      }
    >
      {sessions.length === 0 ? (
        <p className="text-sm text-slate-400">暂无设备信息</p>
      ) : (
        <ul className="flex flex-col gap-2">
          {sessions.map((session) => {
            const current = session.id === currentSessionId;
            return (
              <li
                key={session.id}
                data-testid="session-row"
                className={classNames(
                  'flex items-center gap-3 px-3 py-2.5 rounded-xl',
                  current ? 'bg-primary-50 dark:bg-primary-900/20' : 'bg-slate-50 dark:bg-slate-800',
                )}
              >
                <span className="text-xl" aria-hidden="true">
                  {current ? '📱' : '💻'}
                </span>
                <div className="min-w-0 flex-1">
                  <p className="text-sm text-slate-800 dark:text-slate-100 truncate">
                    {session.deviceName || '未知设备'}
                    {current && <span className="ml-2 text-xs text-primary-600">当前设备</span>}
                  </p>
                  <p className="text-xs text-slate-400">最后活跃：{formatLastUsed(session.lastUsedAt)}</p>
                </div>
                {!current && <SessionRevokeButton sessionId={session.id} />}
              </li>
            );
          })}
        </ul>
      )}
    </SettingsCard>
  );
}
