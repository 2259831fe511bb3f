// The sidebar's bell with its badge and the drop-down list of notifications.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useAuthStore } from '../../foundation/auth/authStore';
import { Spinner } from '../../foundation/ui/Button';
import { classNames } from '../../foundation/ui/classNames';
import { errorText } from '../../foundation/ui/errorText';
import { checkedList, notificationApi, type NotificationItem } from './notificationApi';

export const RELOAD_INTERVAL_MS = 30_000;

export function badgeText(count: number): string {
  return count > 99 ? '99+' : String(count);
}

export function formatNotificationTime(iso: string): string {
  const date = new Date(iso);
  if (Number.isNaN(date.getTime())) return '';
  return date.toLocaleString('zh-CN', { month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit' });
}

function BellIcon({ className }: { className?: string }) {
  return (
    <svg className={className} viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth={2} aria-hidden="true">
      <path strokeLinecap="round" strokeLinejoin="round" d="M15 17h5l-1.4-1.4A2 2 0 0118 14.2V11a6 6 0 10-12 0v3.2a2 2 0 01-.6 1.4L4 17h5m6 0v1a3 3 0 11-6 0v-1m6 0H9" />
    </svg>
  );
}

export function NotificationCenter() {
  const userId = useAuthStore((s) => s.user?.id ?? null);
  const signedIn = useAuthStore((s) => !!s.user && s.user.role !== 'GUEST');
  const [open, setOpen] = useState(false);
  const [notifications, setNotifications] = useState<NotificationItem[]>([]);
  const [unreadCount, setUnreadCount] = useState(0);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const rootRef = useRef<HTMLDivElement>(null);
  // A list answer is taken only when it is the newest request and no change
  // was made after it was sent, so a late answer cannot undo "全部已读".
  const requestSeq = useRef(0);
  const changeSeq = useRef(0);

  const load = useCallback(async () => {
    if (!signedIn) return;
    const seq = ++requestSeq.current;
    const changesAtStart = changeSeq.current;
    setLoading(true);
    setError(null);
    try {
      const answer = checkedList(await notificationApi.list());
      if (seq !== requestSeq.current || changesAtStart !== changeSeq.current) return;
      setNotifications(answer.notifications);
      setUnreadCount(answer.unreadCount);
    } catch (failure) {
      if (seq !== requestSeq.current) return;
      setError(errorText(failure, '加载失败'));
    } finally {
      if (seq === requestSeq.current) setLoading(false);
    }
  }, [signedIn, userId]);

  useEffect(() => {
    if (!signedIn) {
      requestSeq.current += 1;
      setNotifications([]);
      setUnreadCount(0);
      setLoading(false);
      setError(null);
      return;
    }
    void load();
    const timer = setInterval(() => void load(), RELOAD_INTERVAL_MS);
    return () => clearInterval(timer);
  }, [signedIn, userId, load]);

  useEffect(() => {
    if (!open) return;
    const onPointer = (event: MouseEvent) => {
      if (rootRef.current && !rootRef.current.contains(event.target as Node)) setOpen(false);
    };
    document.addEventListener('mousedown', onPointer);
    return () => document.removeEventListener('mousedown', onPointer);
  }, [open]);

  const toggle = () => {
    if (open && signedIn) {
      setOpen(false);
      return;
    }
    setOpen(true);
    void load();
  };

  const changed = () => {
    changeSeq.current += 1;
  };

  const markRead = async (item: NotificationItem) => {
    if (item.isRead) return;
    try {
      await notificationApi.markAsRead(item.id);
      changed();
      setNotifications((rows) => rows.map((n) => (n.id === item.id ? { ...n, isRead: true } : n)));
      setUnreadCount((n) => Math.max(0, n - 1));
    } catch (failure) {
      console.error('[NotificationCenter] mark as read failed:', failure);
    }
  };

  const markAllRead = async () => {
    try {
      await notificationApi.markAllAsRead();
      changed();
      setNotifications((rows) => rows.map((n) => ({ ...n, isRead: true })));
      setUnreadCount(0);
    } catch (failure) {
      console.error('[NotificationCenter] mark as read failed:', failure);
    }
  };

  const remove = async (item: NotificationItem) => {
    try {
      await notificationApi.delete(item.id);
      changed();
      setNotifications((rows) => rows.filter((n) => n.id !== item.id));
      if (!item.isRead) setUnreadCount((n) => Math.max(0, n - 1));
    } catch (failure) {
      console.error('[NotificationCenter] delete notification failed:', failure);
    }
  };

  const clearAll = async () => {
    try {
      await notificationApi.deleteAll();
      changed();
      setNotifications([]);
      setUnreadCount(0);
    } catch (failure) {
      console.error('[NotificationCenter] delete notification failed:', failure);
    }
  };

  let body: JSX.Element;
  if (!signedIn) {
    body = <p className="py-10 text-center text-sm text-slate-400">登录后查看通知</p>;
  } else if (loading && notifications.length === 0) {
    body = (
      <div className="py-10 flex justify-center text-slate-400" data-testid="notification-spinner">
        <Spinner className="w-5 h-5" />
      </div>
    );
  } else if (error) {
    body = <p className="py-10 text-center text-sm text-red-500">{error}</p>;
  } else if (notifications.length === 0) {
    body = <p className="py-10 text-center text-sm text-slate-400">暂无通知</p>;
  } else {
    body = (
      <ul className="divide-y divide-slate-100 dark:divide-slate-700/60">
        {notifications.map((n) => (
          <li
            key={n.id}
            data-testid="notification-row"
            onClick={() => void markRead(n)}
            className={classNames(
              'group relative flex gap-2 px-4 py-3 cursor-pointer hover:bg-slate-50 dark:hover:bg-slate-700/50',
              !n.isRead && 'bg-primary-50/60 dark:bg-primary-900/20',
            )}
          >
            <span
              aria-hidden="true"
              className={classNames('mt-1.5 w-2 h-2 shrink-0 rounded-full', n.isRead ? 'bg-transparent' : 'bg-primary-500')}
            />
            <div className="min-w-0 flex-1 pr-5">
              <p className={classNames('text-sm text-slate-800 dark:text-slate-100 break-words', !n.isRead && 'font-semibold')}>
                {n.title}
              </p>
              {n.body ? (
                <p className="mt-0.5 text-xs text-slate-500 dark:text-slate-400 line-clamp-2 break-words">{n.body}</p>
              ) : null}
              <p className="mt-1 text-[11px] text-slate-400">{formatNotificationTime(n.createdAt)}</p>
            </div>
            <button
              type="button"
              title="删除"
              aria-label="删除"
              onClick={(event) => {
                event.stopPropagation();
                void remove(n);
              }}
              className="absolute right-3 top-3 hidden group-hover:block text-slate-400 hover:text-red-500 text-xs"
            >
              ✕
            </button>
          </li>
        ))}
      </ul>
    );
  }

  return (
    <div ref={rootRef} className="relative mb-2">
      <button
        type="button"
        aria-label="通知"
        aria-expanded={open}
        title="通知"
        onClick={toggle}
        className="relative flex items-center justify-center w-11 h-11 rounded-xl text-slate-500 hover:bg-slate-100 dark:text-slate-400 dark:hover:bg-slate-800"
      >
        <BellIcon className="w-6 h-6" />
        {signedIn && unreadCount > 0 && (
          <span
            data-testid="notification-badge"
            className="absolute top-1 right-0.5 min-w-[18px] h-[18px] px-1 rounded-full bg-red-500 text-white text-[10px] font-semibold leading-[18px] text-center"
          >
            {badgeText(unreadCount)}
          </span>
        )}
      </button>
      {open && (
        <div
          role="dialog"
          aria-label="通知"
          data-testid="notification-panel"
          className="absolute left-full top-0 ml-2 z-50 w-80 max-h-[70vh] flex flex-col rounded-xl border border-slate-200 dark:border-slate-700 bg-white dark:bg-slate-800 shadow-xl overflow-hidden"
        >
          <div className="flex items-center justify-between px-4 h-11 shrink-0 border-b border-slate-100 dark:border-slate-700">
            <span className="text-sm font-semibold text-slate-800 dark:text-slate-100">
              通知 {unreadCount > 0 ? `(${unreadCount})` : ''}
            </span>
            {signedIn && (
              <div className="flex items-center gap-3 text-xs">
                {unreadCount > 0 && (
                  <button type="button" onClick={() => void markAllRead()} className="text-primary-600 hover:underline">
                    全部已读
                  </button>
                )}
                {notifications.length > 0 && (
                  <button type="button" title="清空全部" onClick={() => void clearAll()} className="text-slate-500 hover:text-red-500">
                    清空
                  </button>
                )}
              </div>
            )}
          </div>
          <div className="flex-1 overflow-y-auto">{body}</div>
        </div>
      )}
    </div>
  );
}
