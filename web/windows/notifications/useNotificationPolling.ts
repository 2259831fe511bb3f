// Announces new unread notifications as system notifications. Only the main
// window polls, so each notification is announced once however many notes
// are open.
import { useEffect } from 'react';
import { getCurrentWindow } from '@platform';
import { useAuthStore } from '../../foundation/auth/authStore';
import { checkedList, notificationApi } from './notificationApi';

export const POLL_INTERVAL_MS = 60_000;
export const MAX_ANNOUNCED_PER_POLL = 3;

/** Ids this page has announced; kept for the page's life, never saved. */
const announced = new Set<string>();

export function forgetAnnouncedNotifications(): void {
  announced.clear();
}

/** One poll: the preference, then the list; announces at most three new unread ones. */
export async function pollNotifications(): Promise<void> {
  const preference = await notificationApi.getPreference();
  if (preference?.pushEnabled === false) return;
  const { notifications } = checkedList(await notificationApi.list());
  const fresh = notifications.filter((n) => !n.isRead && !announced.has(n.id)).slice(0, MAX_ANNOUNCED_PER_POLL);
  for (const n of fresh) {
    announced.add(n.id);
    window.electronAPI?.sendNativeNotification(n.title, n.body ?? '').catch(() => undefined);
  }
}

function isMainWindow(): boolean {
  return getCurrentWindow().label === 'main';
}

export function useNotificationPolling(): void {
  const userId = useAuthStore((s) => s.user?.id ?? null);
  const signedIn = useAuthStore((s) => !!s.user && s.user.role !== 'GUEST');

  useEffect(() => {
    if (!signedIn || !isMainWindow()) return;
    let stopped = false;
    let running = false;
    const poll = () => {
      if (stopped || running) return;
      running = true;
      pollNotifications()
        .catch(() => undefined)
        .finally(() => {
          running = false;
        });
    };
    poll();
    const timer = setInterval(poll, POLL_INTERVAL_MS);
    return () => {
      stopped = true;
      clearInterval(timer);
    };
  }, [userId, signedIn]);
}
