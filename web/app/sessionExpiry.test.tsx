import { act, cleanup, render, screen, waitFor } from '@testing-library/react';
import { HashRouter } from 'react-router-dom';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { SERVICE_ORIGIN } from '../foundation/config';
import { installFakeIpc, type FakeIpc } from '../foundation/testing/fakeIpc';
import { SIGNED_OUT_STATE, useAuthStore } from '../foundation/auth/authStore';
import { useToastStore } from '../foundation/ui/toastStore';
import { useTaskStore } from '../tasks/store/taskStore';
import { App, ROUTER_FUTURE } from './App';

let ipc: FakeIpc;
const ok = (data: unknown) => new Response(JSON.stringify({ code: 200, message: 'ok', data }), { status: 200 });

beforeEach(() => {
  localStorage.clear();
  ipc = installFakeIpc('main');
  localStorage.setItem('web:quillet_access_token', '"A"');
  useAuthStore.setState({ ...SIGNED_OUT_STATE, user: { id: 'u1', role: 'USER' } });
  useTaskStore.setState({ loadFromApi: vi.fn(async () => undefined) });
  useToastStore.getState().clearToasts();
  vi.stubGlobal('fetch', async (url: string) => {
    const path = url.replace(`${SERVICE_ORIGIN}/api/v1`, '');
    if (path === '/users/me') return ok({ id: 'u1', role: 'USER' });
    if (path === '/notifications/preference') return ok({ pushEnabled: false });
    return ok({ notifications: [], unreadCount: 0 });
  });
});
afterEach(() => {
  cleanup();
  ipc.uninstall();
  vi.unstubAllGlobals();
});

// How many times the person was told, counted as the toasts are added: a toast
// leaves after its 3 s, which a loaded machine may take between two checks.
let told = 0;
let stopCounting = () => {};
beforeEach(() => {
  told = 0;
  stopCounting = useToastStore.subscribe((state, previous) => {
    told += state.toasts.filter((t) => t.message === '登录已过期，请重新登录' && !previous.toasts.includes(t)).length;
  });
});
afterEach(() => stopCounting());

it('requests failing together end the session with one toast and one sign-in dialog; a later expiry tells again', async () => {
  window.location.hash = '#/';
  render(
    <HashRouter future={ROUTER_FUTURE}>
      <App />
    </HashRouter>,
  );
  await waitFor(() => expect(screen.getByRole('navigation')).toBeTruthy(), { timeout: 10000 });
  const opened = vi.fn();
  window.addEventListener('quillet:open-login', opened);
  act(() => {
    for (let i = 0; i < 3; i++) window.dispatchEvent(new CustomEvent('quillet:auth-error'));
  });
  await waitFor(() => expect(opened).toHaveBeenCalledTimes(1), { timeout: 10000 });
  await screen.findByTestId('login-dialog', {}, { timeout: 20000 });
  act(() => window.dispatchEvent(new CustomEvent('quillet:auth-error')));
  expect(told).toBe(1);
  expect(opened).toHaveBeenCalledTimes(1);
  expect(screen.getAllByTestId('login-dialog')).toHaveLength(1);

  // Signed in again, a new expiry is told again.
  act(() => useAuthStore.setState({ user: { id: 'u1', role: 'USER' } }));
  act(() => window.dispatchEvent(new CustomEvent('quillet:auth-error')));
  await waitFor(() => expect(opened).toHaveBeenCalledTimes(2), { timeout: 10000 });
  expect(told).toBe(2);
  window.removeEventListener('quillet:open-login', opened);
});
