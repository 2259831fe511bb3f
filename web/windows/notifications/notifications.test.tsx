import { act, cleanup, fireEvent, render, renderHook, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { SERVICE_ORIGIN } from '../../foundation/config';
import { SIGNED_OUT_STATE, useAuthStore } from '../../foundation/auth/authStore';
import { installFakeIpc, type FakeIpc } from '../../foundation/testing/fakeIpc';
import { createElectronAPI } from '../../foundation/bridge';
import { badgeText, NotificationCenter } from './NotificationCenter';
import { MISSING_NOTIFICATION_ID, notificationApi } from './notificationApi';
import { forgetAnnouncedNotifications, useNotificationPolling } from './useNotificationPolling';

const ok = (data: unknown) => new Response(JSON.stringify({ code: 200, message: 'ok', data }), { status: 200 });
const item = (id: string, extra: object = {}) => ({ id, title: `t${id}`, body: `b${id}`, isRead: false, createdAt: '2026-01-05T08:30:00.000Z', ...extra });

let ipc: FakeIpc;
let requests: string[];
let list: () => unknown;
let preference: () => unknown;

beforeEach(() => {
  localStorage.clear();
  localStorage.setItem('web:quillet_access_token', '"A"');
  forgetAnnouncedNotifications();
  ipc = installFakeIpc('main');
  Object.defineProperty(window, 'electronAPI', { value: createElectronAPI(), configurable: true });
  useAuthStore.setState({ ...SIGNED_OUT_STATE, user: { id: 'u1', role: 'USER' } });
  list = () => ({ notifications: [], unreadCount: 0 });
  preference = () => ({ pushEnabled: true, quietHoursStart: null, quietHoursEnd: null });
  requests = [];
  vi.stubGlobal('fetch', async (url: string, init: RequestInit) => {
    const path = url.replace(`${SERVICE_ORIGIN}/api/v1`, '');
    requests.push(`${init.method} ${path}${init.body ? ` ${init.body}` : ''}`);
    if (path === '/notifications/preference') return ok(preference());
    if (path.startsWith('/notifications?limit')) return ok(list());
    return ok({ count: 1 });
  });
});
afterEach(() => {
  cleanup();
  ipc.uninstall();
  vi.unstubAllGlobals();
  vi.useRealTimers();
  delete (window as { electronAPI?: unknown }).electronAPI;
});

const announced = () => ipc.callsOf('send_notification').map((a) => a.title);

describe('notification poll', () => {
  it('announces three new unread ones now and the rest a poll later, none twice', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    list = () => ({ notifications: ['5', '4', '3', '2', '1'].map((id) => item(id)).concat(item('0', { isRead: true })), unreadCount: 5 });
    const hook = renderHook(() => useNotificationPolling());
    await waitFor(() => expect(announced()).toEqual(['t5', 't4', 't3']));
    expect(ipc.callsOf('send_notification')[0]).toEqual({ title: 't5', body: 'b5' });
    hook.rerender();
    await act(async () => void (await vi.advanceTimersByTimeAsync(60_000)));
    await waitFor(() => expect(announced()).toEqual(['t5', 't4', 't3', 't2', 't1']));
    await act(async () => void (await vi.advanceTimersByTimeAsync(60_000)));
    expect(announced()).toHaveLength(5);
    // Ids outlive a remount of the shell.
    hook.unmount();
    renderHook(() => useNotificationPolling());
    await act(async () => void (await vi.advanceTimersByTimeAsync(10)));
    expect(announced()).toHaveLength(5);
  });

  it.each([
    ['pushEnabled false', { pushEnabled: false }, 0],
    ['pushEnabled null', { pushEnabled: null }, 1],
    ['no pushEnabled', {}, 1],
  ])('%s announces %i', async (_case, pref, count) => {
    preference = () => pref;
    list = () => ({ notifications: [item('1', { body: null })], unreadCount: 1 });
    renderHook(() => useNotificationPolling());
    await waitFor(() => expect(requests.some((r) => r.startsWith('GET /notifications/preference'))).toBe(true));
    await act(async () => void (await new Promise((r) => setTimeout(r, 10))));
    expect(ipc.callsOf('send_notification')).toEqual(count ? [{ title: 't1', body: '' }] : []);
  });

  it.each([
    ['a guest', 'main', { id: 'g', role: 'GUEST' }],
    ['a sticky-note window', 'sticky-t1', { id: 'u1', role: 'USER' }],
  ])('%s does not poll', async (_case, label, user) => {
    ipc.uninstall();
    ipc = installFakeIpc(label);
    useAuthStore.setState({ user });
    renderHook(() => useNotificationPolling());
    await act(async () => void (await new Promise((r) => setTimeout(r, 10))));
    expect(requests).toEqual([]);
  });
});

describe('notificationApi', () => {
  it('refuses row actions without an id; the whole-list actions are their own calls', async () => {
    await expect(notificationApi.markAsRead('')).rejects.toThrow(MISSING_NOTIFICATION_ID);
    await expect(notificationApi.delete('')).rejects.toThrow(MISSING_NOTIFICATION_ID);
    expect(requests).toEqual([]);
    await notificationApi.delete('a b');
    await notificationApi.deleteAll();
    await notificationApi.markAsRead('x');
    await notificationApi.markAllAsRead();
    expect(requests).toEqual([
      'DELETE /notifications?id=a%20b',
      'DELETE /notifications',
      'POST /notifications/read {"id":"x"}',
      'POST /notifications/read {}',
    ]);
  });
});

describe('NotificationCenter', () => {
  it.each([
    [5, '5'],
    [99, '99'],
    [150, '99+'],
  ])('an unread count of %i reads %s', (count, text) => {
    expect(badgeText(count)).toBe(text);
  });

  it('a guest sees "登录后查看通知" and no badge, and nothing is asked', async () => {
    useAuthStore.setState({ user: { id: 'g', role: 'GUEST' } });
    render(<NotificationCenter />);
    fireEvent.click(screen.getByRole('button', { name: '通知' }));
    expect(screen.getByText('登录后查看通知')).toBeTruthy();
    expect(screen.queryByTestId('notification-badge')).toBeNull();
    expect(requests).toEqual([]);
  });

  it('shows titles and bodies as text; reading and deleting rows keep the count right', async () => {
    list = () => ({
      notifications: [item('1', { title: '<img src=x onerror="window.__pwned=1">' }), item('2', { isRead: true }), item('3')],
      unreadCount: 2,
    });
    render(<NotificationCenter />);
    await waitFor(() => expect(screen.getByTestId('notification-badge').textContent).toBe('2'));
    fireEvent.click(screen.getByRole('button', { name: '通知' }));
    await screen.findByText('<img src=x onerror="window.__pwned=1">');
    expect(document.querySelector('[data-testid=notification-panel] img')).toBeNull();
    // Delete a read row: the count stays.
    const rows = () => screen.getAllByTestId('notification-row');
    await act(async () => fireEvent.click(rows()[1].querySelector('button')!));
    expect(screen.getByTestId('notification-badge').textContent).toBe('2');
    // Read an unread row.
    await act(async () => fireEvent.click(rows()[0]));
    expect(screen.getByTestId('notification-badge').textContent).toBe('1');
    // Delete an unread row.
    await act(async () => fireEvent.click(rows()[1].querySelector('button')!));
    expect(screen.queryByTestId('notification-badge')).toBeNull();
    expect(screen.getByText('通知')).toBeTruthy();
  });

  it('a list answer that started before "全部已读" does not bring the unread rows back', async () => {
    let answerLate: (() => void) | null = null;
    list = () => ({ notifications: [item('1'), item('2')], unreadCount: 2 });
    render(<NotificationCenter />);
    await waitFor(() => expect(screen.getByTestId('notification-badge').textContent).toBe('2'));
    // The next list request is held until after "全部已读" has succeeded.
    const plainFetch = globalThis.fetch;
    vi.stubGlobal('fetch', async (url: string, init: RequestInit) => {
      if (url.includes('/notifications?limit')) {
        await new Promise<void>((r) => (answerLate = r));
        return ok({ notifications: [item('1'), item('2')], unreadCount: 2 });
      }
      return plainFetch(url, init);
    });
    fireEvent.click(screen.getByRole('button', { name: '通知' }));
    await act(async () => fireEvent.click(screen.getByRole('button', { name: '全部已读' })));
    expect(screen.queryByTestId('notification-badge')).toBeNull();
    await act(async () => {
      answerLate?.();
      await new Promise((r) => setTimeout(r, 10));
    });
    expect(screen.queryByTestId('notification-badge')).toBeNull();
    expect(requests).toContain('POST /notifications/read {}');
  });

  it('"清空" deletes all in one call', async () => {
    list = () => ({ notifications: [item('1')], unreadCount: 1 });
    render(<NotificationCenter />);
    fireEvent.click(screen.getByRole('button', { name: '通知' }));
    await screen.findByText('t1');
    await act(async () => fireEvent.click(screen.getByRole('button', { name: '清空' })));
    expect(screen.getByText('暂无通知')).toBeTruthy();
    expect(requests).toContain('DELETE /notifications');
  });
});
