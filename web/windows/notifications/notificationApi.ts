// The service's notifications of the current user, and the push preference.
import { api as defaultClient, type ApiClient } from '../../foundation/api/client';

export interface NotificationItem {
  id: string;
  title: string;
  body?: string | null;
  isRead: boolean;
  createdAt: string;
}

export interface NotificationList {
  notifications: NotificationItem[];
  unreadCount: number;
}

export interface NotificationPreference {
  pushEnabled: boolean;
  quietHoursStart: number | null;
  quietHoursEnd: number | null;
}

export interface PushSubscriptionInput {
  endpoint: string;
  keys: { p256dh: string; auth: string };
}

export const MISSING_NOTIFICATION_ID = '缺少通知 ID';

/** A row's own id; an empty one would address every notification. */
function rowId(id: string): string {
  if (typeof id !== 'string' || id === '') throw new Error(MISSING_NOTIFICATION_ID);
  return id;
}

export function createNotificationApi(client: ApiClient) {
  return {
    getVapidPublicKey: () => client.get<{ publicKey: string }>('/notifications/vapid-public-key'),
    subscribe: (subscription: PushSubscriptionInput) => client.post('/notifications/subscribe', subscription),
    unsubscribe: (endpoint: string) => client.post('/notifications/unsubscribe', { endpoint }),
    list: (options: { limit?: number; offset?: number } = {}) =>
      client.get<NotificationList>(
        `/notifications?limit=${encodeURIComponent(String(options.limit ?? 20))}&offset=${encodeURIComponent(String(options.offset ?? 0))}`,
      ),
    /** Marks one notification read. */
    markAsRead: async (id: string) => client.post('/notifications/read', { id: rowId(id) }),
    markAllAsRead: () => client.post('/notifications/read', {}),
    /** Deletes one notification. */
    delete: async (id: string) => client.del(`/notifications?id=${encodeURIComponent(rowId(id))}`),
    deleteAll: () => client.del('/notifications'),
    getPreference: () => client.get<NotificationPreference>('/notifications/preference'),
    updatePreference: (changes: Partial<NotificationPreference>) =>
      client.post<NotificationPreference>('/notifications/preference', changes),
  };
}

export type NotificationApi = ReturnType<typeof createNotificationApi>;

export const notificationApi: NotificationApi = createNotificationApi(defaultClient);

/** Only well-formed rows of a list answer; a bad count becomes the number of unread rows. */
export function checkedList(answer: unknown): NotificationList {
  const raw = typeof answer === 'object' && answer !== null ? (answer as Partial<NotificationList>) : {};
  const notifications = (Array.isArray(raw.notifications) ? raw.notifications : []).filter(
    (n): n is NotificationItem =>
      typeof n === 'object' && n !== null && typeof n.id === 'string' && n.id !== '' && typeof n.title === 'string',
  ).map((n) => ({ ...n, isRead: n.isRead === true }));
  const count = raw.unreadCount;
  const unreadCount =
    typeof count === 'number' && Number.isInteger(count) && count >= 0
      ? count
      : notifications.filter((n) => !n.isRead).length;
  return { notifications, unreadCount };
}
