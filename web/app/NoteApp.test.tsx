import { act, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeIpc, type FakeIpc } from '../foundation/testing/fakeIpc';
import { setStickyRecords } from '../foundation/bridge';
import { beginWechatAttempt } from '../foundation/auth/wechatState';
import { useAuthStore } from '../foundation/auth/authStore';
import { useToastStore } from '../foundation/ui/toastStore';
import { stickyRecordsOf, useDesktopStore } from '../windows/desktop/desktopStore';
import { useQueueStore } from '../tasks/offline/queueStore';
import { useTaskStore } from '../tasks/store/taskStore';
import type { Task } from '../tasks/model/types';
import { NoteApp } from './NoteApp';
import { endWindowTest, ok, resetWindowStores, settle, stubService } from './testing/windowTest';

setStickyRecords(stickyRecordsOf());

const task = (id: string, extra: Partial<Task> = {}) => ({ id, title: `标题 ${id}`, deletedAt: null, ...extra }) as Task;

let ipc: FakeIpc;
let requests: string[];
let loadFromApi: ReturnType<typeof vi.fn>;

function openNote(taskId = 't1') {
  window.history.replaceState(null, '', `#/sticky?taskId=${taskId}`);
  return render(<NoteApp />);
}

beforeEach(() => {
  ipc = installFakeIpc('sticky-t1');
  requests = stubService(() => ok([]));
  loadFromApi = vi.fn(async () => undefined);
  resetWindowStores({ tasks: [task('t1')], user: { id: 'u1', role: 'USER' }, loadFromApi });
});

afterEach(() => endWindowTest(ipc));

describe('a sticky note window', () => {
  it('starts slim: draws its task and asks nothing of the service, reopens no notes and leaves sign-in links alone', async () => {
    const state = beginWechatAttempt();
    ipc.handlers['plugin:deep-link|get_current'] = () => [`com.quillet.app://auth?code=C&state=${state}`];
    useDesktopStore.getState().stickTask('t1');
    useDesktopStore.getState().stickTask('t2');
    openNote();
    await settle();
    await settle();
    expect(screen.getByTestId('sticky-title').textContent).toBe('标题 t1');
    expect(requests).toEqual([]);
    expect(loadFromApi).not.toHaveBeenCalled();
    expect(ipc.callsOf('create_sticky_window')).toEqual([]);
    expect(ipc.callsOf('plugin:deep-link|get_current')).toEqual([]);
    for (const event of ['quillet:store-changed', 'task:create', 'sticky:create', 'pomodoro:start', 'deep-link://new-url']) {
      expect(ipc.listening(event)).toBe(false);
    }
  });

  it('shows the banners every window shows: the guest banner (never bouncing), offline, the sync error', async () => {
    vi.spyOn(document, 'hasFocus').mockReturnValue(true);
    useAuthStore.setState({ user: { id: 'g', role: 'GUEST' } });
    useTaskStore.setState({ tasks: [task('t1'), task('2'), task('3')], syncError: '保存失败' });
    useQueueStore.setState({ isOffline: true });
    openNote();
    await settle();
    expect(screen.getByRole('button', { name: '⚠️ 登录同步' }).className).not.toContain('animate-bounce');
    expect(screen.getByText('网络已断开，操作将在恢复后同步')).toBeTruthy();
    expect(screen.getByText('保存失败')).toBeTruthy();
  });

  it('follows theme:toggle and answers quillet:request-sync with its own tasks', async () => {
    openNote();
    await waitFor(() => expect(ipc.listening('theme:toggle') && ipc.listening('quillet:request-sync')).toBe(true));
    act(() => ipc.deliver('theme:toggle'));
    expect(document.documentElement.classList.contains('dark')).toBe(true);
    act(() => ipc.deliver('theme:toggle'));
    expect(document.documentElement.classList.contains('dark')).toBe(false);
    const synced: unknown[] = [];
    ipc.handlers['plugin:event|emit'] = (args) => synced.push(args);
    ipc.deliver('quillet:request-sync');
    expect(synced).toEqual([
      { event: 'quillet:store-sync', payload: { tasks: [task('t1')], lists: [], currentListId: null, trashedTasks: [] } },
    ]);
  });

  it('an ended session opens the sign-in dialog in the note; a guest becoming an account loads its data', async () => {
    useAuthStore.setState({ user: { id: 'g', role: 'GUEST' } });
    openNote();
    await settle();
    act(() => useAuthStore.setState({ user: { id: 'u', role: 'USER' } }));
    expect(loadFromApi).toHaveBeenCalledTimes(1);
    act(() => void window.dispatchEvent(new CustomEvent('quillet:auth-error')));
    await waitFor(() => expect(useAuthStore.getState().user).toBeNull());
    expect(useToastStore.getState().toasts[0]).toMatchObject({ type: 'error', message: '登录已过期，请重新登录' });
    expect(await screen.findByRole('dialog')).toBeTruthy();
  });

  it('a note that fails to draw offers a reload', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    useTaskStore.setState({ tasks: [task('t1', { title: {} as unknown as string })] });
    openNote();
    await settle();
    expect(screen.getByText('便签加载失败，点击重试')).toBeTruthy();
    expect(screen.getByRole('button', { name: '刷新' })).toBeTruthy();
  });
});
