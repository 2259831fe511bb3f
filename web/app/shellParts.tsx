// The frame pieces every window draws above its page: the guest banner, the
// network banners, storage problems, the sync error and the password hint,
// and the note's own fallback.
import { useEffect, useState, useSyncExternalStore, type ReactNode } from 'react';
import { useAuthStore } from '../foundation/auth/authStore';
import { storageProblem, subscribeStorageProblem } from '../foundation/storage';
import { BELOW_TITLE_BAR } from '../foundation/ui/Toast';
import { errorText } from '../foundation/ui/errorText';
import { AlertCircleIcon, CheckIcon, WifiOffIcon } from '../foundation/ui/icons';
import { useTaskStore } from '../tasks/store/taskStore';
import { useQueueStore } from '../tasks/offline/queueStore';
import { useNetworkBanner } from './network';

export function StickyFallback() {
  return (
    <div className="flex-1 h-full flex flex-col items-center justify-center gap-3 bg-[#FEF9C3] text-slate-700 p-4">
      <p className="text-sm">便签加载失败，点击重试</p>
      <button
        type="button"
        onClick={() => window.location.reload()}
        className="px-3 py-1 rounded-md bg-white/70 hover:bg-white text-sm shadow-sm"
      >
        刷新
      </button>
    </div>
  );
}

/** At least `n` tasks not in the trash (done ones count too). */
export function hasLiveTasks(tasks: readonly { deletedAt?: string | null }[], n: number): boolean {
  let count = 0;
  for (const t of tasks) if (!t.deletedAt && ++count >= n) return true;
  return false;
}

/** Bounces the guest banner's button keeps playing before it stands still. */
export const BOUNCES = 3;

/** Whether this window has the keyboard focus, kept up to date. */
function useWindowFocused(): boolean {
  const [focused, setFocused] = useState(() => typeof document !== 'undefined' && document.hasFocus());
  useEffect(() => {
    const onFocus = () => setFocused(true);
    const onBlur = () => setFocused(false);
    window.addEventListener('focus', onFocus);
    window.addEventListener('blur', onBlur);
    return () => {
      window.removeEventListener('focus', onFocus);
      window.removeEventListener('blur', onBlur);
    };
  }, []);
  return focused;
}

export function GuestBanner({ onLogin, mainWindow }: { onLogin: () => void; mainWindow: boolean }) {
  const urgent = useTaskStore((s) => hasLiveTasks(s.tasks, 3));
  const liveCount = useTaskStore((s) => s.tasks.length);
  const focused = useWindowFocused();
  // The bounce plays a few times in the focused main window only, and again
  // when the number of tasks changes or the window gains focus: an endless
  // animation keeps every window drawing all day.
  const [round, setRound] = useState(0);
  useEffect(() => {
    if (focused) setRound((r) => r + 1);
  }, [focused, liveCount]);
  const bouncing = urgent && mainWindow && focused;
  return (
    <div className="h-9 shrink-0 flex items-center justify-center gap-3 px-4 overflow-hidden bg-primary-50 dark:bg-primary-900/20 text-sm text-primary-700 dark:text-primary-200">
      <span className="min-w-0 truncate">当前为游客模式，数据仅保存在本地</span>
      <button
        key={bouncing ? `bounce-${round}` : 'still'}
        type="button"
        onClick={onLogin}
        data-bouncing={bouncing ? 'true' : undefined}
        style={bouncing ? { animationIterationCount: BOUNCES } : undefined}
        className={
          bouncing
            ? 'shrink-0 whitespace-nowrap font-semibold text-primary-600 hover:underline animate-bounce'
            : 'shrink-0 whitespace-nowrap font-semibold text-primary-600 hover:underline'
        }
      >
        {urgent ? '⚠️ 登录同步' : '登录同步'}
      </button>
    </div>
  );
}

export function FloatingNotice({ tone, children }: { tone: 'red' | 'orange'; children: ReactNode }) {
  return (
    <div
      role="alert"
      className={
        `fixed ${BELOW_TITLE_BAR} left-1/2 -translate-x-1/2 z-[60] flex items-center gap-2 max-w-lg px-4 py-2 rounded-xl shadow-lg text-sm border ` +
        (tone === 'red'
          ? 'bg-red-50 border-red-200 text-red-700 dark:bg-red-900/20 dark:border-red-800 dark:text-red-300'
          : 'bg-orange-50 border-orange-200 text-orange-700 dark:bg-orange-900/20 dark:border-orange-800 dark:text-orange-300')
      }
    >
      {children}
    </div>
  );
}

/** A storage problem across the window, in full (it names folders). */
export function StorageBanner({ testId, text, onDismiss }: { testId: string; text: string; onDismiss?: () => void }) {
  return (
    <div
      role="alert"
      data-testid={testId}
      className="shrink-0 flex items-center justify-center gap-2 px-4 py-1.5 bg-red-100 text-red-800 dark:bg-red-900/30 dark:text-red-200 text-sm"
    >
      <AlertCircleIcon className="w-4 h-4 shrink-0" />
      <span className="break-all">{text}</span>
      {onDismiss && (
        <button type="button" onClick={onDismiss} className="shrink-0 font-semibold hover:underline">
          知道了
        </button>
      )}
    </div>
  );
}

/** "网络已断开…" while offline, `children` below it, and "网络已恢复" for a moment once back. */
export function NetworkBanners({ children }: { children?: ReactNode }) {
  const isOffline = useQueueStore((s) => s.isOffline);
  const { showOffline, showOnline } = useNetworkBanner();
  return (
    <>
      {(isOffline || showOffline) && (
        <div className="h-8 shrink-0 flex items-center justify-center gap-2 px-4 overflow-hidden whitespace-nowrap bg-amber-100 text-amber-800 dark:bg-amber-900/20 dark:text-amber-200 text-sm">
          <WifiOffIcon className="w-4 h-4" />
          <span>网络已断开，操作将在恢复后同步</span>
        </div>
      )}
      {children}
      {showOnline && (
        <div className="h-8 shrink-0 flex items-center justify-center gap-2 px-4 overflow-hidden whitespace-nowrap bg-green-100 text-green-800 dark:bg-green-900/20 dark:text-green-200 text-sm">
          <CheckIcon className="w-4 h-4" />
          <span>网络已恢复</span>
        </div>
      )}
    </>
  );
}

/** The task store's sync error, until closed. */
export function SyncErrorNotice() {
  const syncError = useTaskStore((s) => s.syncError);
  const clearSyncError = useTaskStore((s) => s.clearSyncError);
  if (!syncError) return null;
  return (
    <FloatingNotice tone="red">
      <AlertCircleIcon className="w-4 h-4 shrink-0" />
      <span className="truncate">{errorText(syncError, '同步失败')}</span>
      <button type="button" aria-label="关闭" onClick={clearSyncError} className="ml-1 hover:opacity-70">
        ✕
      </button>
    </FloatingNotice>
  );
}

/** The hint to set a password after a sign-in without one. */
export function PasswordBanner({ onSet }: { onSet: () => void }) {
  const showPasswordBanner = useAuthStore((s) => s.showPasswordBanner);
  const dismissPasswordBanner = useAuthStore((s) => s.dismissPasswordBanner);
  if (!showPasswordBanner) return null;
  return (
    <div className="h-10 shrink-0 flex items-center justify-center gap-3 px-4 overflow-hidden whitespace-nowrap bg-green-50 text-green-700 dark:bg-green-900/20 dark:text-green-300 text-sm">
      <span>设置登录密码，下次可用密码快速登录</span>
      <button type="button" onClick={onSet} className="font-semibold hover:underline">
        设置
      </button>
      <button type="button" onClick={dismissPasswordBanner} className="text-green-600/80 hover:underline">
        跳过
      </button>
    </div>
  );
}

/** Storage that cannot be written, across the window, in every window. */
export function StorageErrorBanner() {
  const storageError = useSyncExternalStore(subscribeStorageProblem, storageProblem);
  return storageError ? <StorageBanner testId="storage-error" text={storageError} /> : null;
}
