import { act, cleanup } from '@testing-library/react';
import { vi } from 'vitest';
import { SERVICE_ORIGIN } from '../../foundation/config';
import type { FakeIpc } from '../../foundation/testing/fakeIpc';
import { useAuthStore, SIGNED_OUT_STATE } from '../../foundation/auth/authStore';
import { useToastStore } from '../../foundation/ui/toastStore';
import { useDesktopStore } from '../../windows/desktop/desktopStore';
import { useQueueStore } from '../../tasks/offline/queueStore';
import { useTaskStore } from '../../tasks/store/taskStore';
import type { Task } from '../../tasks/model/types';
import type { User } from '../../foundation/api';
import { useThemeStore } from '../../windows/theme/themeStore';

export type Route = (path: string, init: RequestInit) => Response | Promise<Response>;

export const ok = (data: unknown) => new Response(JSON.stringify({ code: 200, message: 'ok', data }), { status: 200 });

/** Lets pending promises and zero timers run. */
export const settle = () => act(async () => {
  await new Promise((r) => setTimeout(r, 0));
});

/** Answers the page's service calls by path; the returned list collects "METHOD /path" of each. */
export function stubService(route: Route): string[] {
  const requests: string[] = [];
  vi.stubGlobal('fetch', async (url: string, init: RequestInit) => {
    const path = url.replace(`${SERVICE_ORIGIN}/api/v1`, '');
    requests.push(`${init.method} ${path}`);
    return route(path, init);
  });
  return requests;
}

/** Every store a window reads, as a fresh start of the page has them. */
export function resetWindowStores({ tasks = [], user = null, loadFromApi }: {
  tasks?: Task[];
  user?: User | null;
  loadFromApi: () => Promise<void>;
}) {
  localStorage.clear();
  useTaskStore.setState({
    tasks,
    trashedTasks: [],
    lists: [],
    syncError: null,
    selectedTaskId: null,
    isCreateModalOpen: false,
    isEditModalOpen: false,
    modalShakeTick: 0,
    loadFromApi,
  });
  useAuthStore.setState({ ...SIGNED_OUT_STATE, user, isLoading: false });
  useDesktopStore.setState({ stickyNotes: {} });
  useQueueStore.setState({ pendingOperations: [], isOffline: false });
  useToastStore.getState().clearToasts();
  useThemeStore.setState({ theme: 'light' });
  window.matchMedia = vi.fn().mockReturnValue({ matches: false }) as never;
}

export function endWindowTest(ipc: FakeIpc) {
  cleanup();
  ipc.uninstall();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  vi.useRealTimers();
}
