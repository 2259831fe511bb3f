import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { HashRouter } from 'react-router-dom';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeIpc, type FakeIpc } from '../foundation/testing/fakeIpc';
import { setStickyRecords } from '../foundation/bridge';
import { stickyRecordsOf, useDesktopStore } from '../windows/desktop/desktopStore';
import { useAuthStore } from '../foundation/auth/authStore';
import { beginWechatAttempt } from '../foundation/auth/wechatState';
import { useToastStore } from '../foundation/ui/toastStore';
import { BELOW_TITLE_BAR } from '../foundation/ui/Toast';
import { useTaskStore } from '../tasks/store/taskStore';
import type { Task } from '../tasks/model/types';
import { App, ROUTER_FUTURE } from './App';
import { isNavItemActive } from './Sidebar';
import { outsideLinkTarget } from './useAppWiring';
import { parseAuthDeepLink, redactDeepLink } from './deepLink';
import { endWindowTest, ok, resetWindowStores, settle, stubService, type Route } from './testing/windowTest';

setStickyRecords(stickyRecordsOf());

const guestAnswer = { accessToken: 'GA', refreshToken: 'GR', user: { id: 'g1', role: 'GUEST', deviceId: 'd', nickname: '游客' } };

let ipc: FakeIpc;
let requests: string[];
let loadFromApi: ReturnType<typeof vi.fn>;

function service(route: Route) {
  requests = stubService(route);
}

const defaultService: Route = (path) => {
  if (path === '/auth/guest') return ok(guestAnswer);
  if (path === '/users/me') return ok({ id: 'u1', role: 'USER', email: 'a@b.c' });
  if (path === '/auth/wechat') return ok({ accessToken: 'WA', refreshToken: 'WR', user: { id: 'w1', role: 'USER' } });
  return ok([]);
};

const task = (id: string, extra: Partial<Task> = {}) => ({ id, title: id, deletedAt: null, ...extra }) as Task;

function renderAt(hash: string) {
  window.location.hash = hash;
  return render(
    <HashRouter future={ROUTER_FUTURE}>
      <App />
    </HashRouter>,
  );
}

beforeEach(() => {
  ipc = installFakeIpc('main');
  service(defaultService);
  loadFromApi = vi.fn(async () => undefined);
  resetWindowStores({ loadFromApi });
});

afterEach(() => endWindowTest(ipc));

describe('first start and bootstrap', () => {
  it('signs in a guest, shows the shell with the guest banner and reopens pinned notes', async () => {
    useDesktopStore.getState().setStickyPosition('n1', { x: 300, y: 150 });
    useDesktopStore.getState().setStickySize('n1', { width: 280, height: 200 });
    useDesktopStore.getState().stickTask('n2');
    renderAt('#/');
    expect(screen.getByTestId('title-bar').textContent).toContain('岚笺 Quillet');
    expect(await screen.findByText('当前为游客模式，数据仅保存在本地')).toBeTruthy();
    expect(screen.getByRole('button', { name: '登录同步' })).toBeTruthy();
    expect(localStorage.getItem('web:quillet_access_token')).toBe('"GA"');
    expect(localStorage.getItem('web:quillet_refresh_token')).toBe('"GR"');
    await waitFor(() => expect(ipc.callsOf('create_sticky_window')).toHaveLength(2));
    expect(ipc.callsOf('create_sticky_window')).toEqual([
      { taskId: 'n1', x: 300, y: 150, width: 280, height: 200 },
      { taskId: 'n2' },
    ]);
    expect(loadFromApi).toHaveBeenCalledTimes(1);
    expect(screen.getByRole('navigation', { name: '主导航' })).toBeTruthy();
  });

  it('restores a stored session without a new guest; its notes are asked for before the task list loads', async () => {
    localStorage.setItem('web:quillet_access_token', '"A"');
    useAuthStore.setState({ user: { id: 'u1', role: 'USER' } });
    useDesktopStore.getState().stickTask('n1');
    let notesWhenLoading = -1;
    loadFromApi.mockImplementationOnce(async () => {
      notesWhenLoading = ipc.callsOf('create_sticky_window').length;
    });
    renderAt('#/');
    await waitFor(() => expect(loadFromApi).toHaveBeenCalled());
    expect(notesWhenLoading).toBe(1);
    expect(requests.filter((r) => !r.includes('/notifications'))).toEqual(['GET /users/me']);
    expect(screen.queryByText('当前为游客模式，数据仅保存在本地')).toBeNull();
  });

  it('offline with a cached user and a token asks nothing and still reopens the notes', async () => {
    vi.spyOn(navigator, 'onLine', 'get').mockReturnValue(false);
    service(() => Promise.reject(new TypeError('Could not connect')));
    localStorage.setItem('web:quillet_access_token', '"A"');
    useAuthStore.setState({ user: { id: 'u1', role: 'USER' } });
    useDesktopStore.getState().stickTask('n1');
    const log = vi.spyOn(console, 'log').mockImplementation(() => undefined);
    renderAt('#/');
    await waitFor(() => expect(ipc.callsOf('create_sticky_window')).toHaveLength(1));
    expect(log).toHaveBeenCalledWith('[App] Offline start with cached user');
    expect(loadFromApi).not.toHaveBeenCalled();
    expect(useAuthStore.getState().user?.id).toBe('u1');
    expect(screen.getByText('网络已断开，操作将在恢复后同步')).toBeTruthy();
  });

  it('the editor loads the tasks but leaves the notes to the main window', async () => {
    ipc.uninstall();
    ipc = installFakeIpc('task-modal');
    localStorage.setItem('web:quillet_access_token', '"A"');
    useAuthStore.setState({ user: { id: 'u1', role: 'USER' } });
    useTaskStore.setState({ tasks: [task('n1')] });
    useDesktopStore.getState().stickTask('n1');
    useDesktopStore.getState().stickTask('n2');
    renderAt('#/task-modal?mode=create');
    // The load follows the window's first frame.
    await waitFor(() => expect(loadFromApi).toHaveBeenCalledTimes(1));
    await settle();
    expect(ipc.callsOf('create_sticky_window')).toHaveLength(0);
  });

  it('offline with neither user nor token makes the local guest', async () => {
    vi.spyOn(navigator, 'onLine', 'get').mockReturnValue(false);
    service(() => Promise.reject(new TypeError('Could not connect')));
    renderAt('#/');
    expect(await screen.findByText('当前为游客模式，数据仅保存在本地')).toBeTruthy();
    expect(useAuthStore.getState().user?.nickname).toBe('游客');
    expect(localStorage.getItem('web:quillet_access_token')).toBe('"guest-nocreds"');
  });

  it.each([
    ['answers 500', () => new Response(JSON.stringify({ code: 500, message: '服务错误' }), { status: 500 })],
    ['cannot be reached', () => Promise.reject(new TypeError('Could not connect'))],
  ])('keeps a stored session without a cached user when the service %s', async (_case, me) => {
    localStorage.setItem('web:quillet_access_token', '"A"');
    localStorage.setItem('web:quillet_refresh_token', '"R"');
    service((path) => (path === '/users/me' ? me() : defaultService(path, {})));
    renderAt('#/');
    await waitFor(() => expect(loadFromApi).toHaveBeenCalledTimes(1));
    expect(requests).not.toContain('POST /auth/guest');
    expect(localStorage.getItem('web:quillet_access_token')).toBe('"A"');
    expect(localStorage.getItem('web:quillet_refresh_token')).toBe('"R"');
  });

  it('a refused guest sign-in shows the failure notice, and "重试" runs it again', async () => {
    let fail = true;
    service((path) =>
      path === '/auth/guest' && fail
        ? new Response(JSON.stringify({ code: 429, message: '请求过于频繁' }), { status: 429 })
        : defaultService(path, {}),
    );
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    renderAt('#/');
    expect(await screen.findByText('初始化失败：请求过于频繁')).toBeTruthy();
    const notice = screen.getByText('初始化失败：请求过于频繁').closest('[role="alert"]')!;
    expect(notice.className.split(' ')).toContain(BELOW_TITLE_BAR);
    fail = false;
    fireEvent.click(screen.getByRole('button', { name: '重试' }));
    await waitFor(() => expect(screen.queryByText(/初始化失败/)).toBeNull());
    await waitFor(() => expect(useAuthStore.getState().user?.id).toBe('g1'));
  });
});

describe('frame by route', () => {
  it('/admin and paths below it render the console without the layout, under the title bar', async () => {
    useAuthStore.setState({ user: { id: 'a', role: 'ADMIN', email: 'boss@example.com' } });
    localStorage.setItem('web:quillet_access_token', '"A"');
    service((path) => (path === '/users/me' ? ok({ id: 'a', role: 'ADMIN', email: 'boss@example.com' }) : ok([])));
    renderAt('#/admin/users');
    expect(await screen.findByText('Quillet 运营后台', undefined, { timeout: 5000 })).toBeTruthy();
    expect(screen.queryByRole('navigation')).toBeNull();
    expect(screen.getByTestId('title-bar')).toBeTruthy();
  });

  it('an unknown path leaves the content empty and draws the frame', async () => {
    renderAt('#/nowhere');
    await settle();
    expect(screen.getByTestId('title-bar')).toBeTruthy();
    expect(screen.queryByRole('navigation')).toBeNull();
  });

  it.each([
    ['/calendar/x', '/calendar', true],
    ['/calendar', '/calendar', true],
    ['/x', '/calendar', false],
    ['/', '/', true],
    ['/trash', '/', false],
    ['/admin/users', '/admin', true],
  ])('path %s marks %s active: %s', (pathname, item, active) => {
    expect(isNavItemActive(item, pathname)).toBe(active);
  });

  it('marks the current rail entry for assistive technology and shows the console item to administrators', async () => {
    useAuthStore.setState({ user: { id: 'a', role: 'ADMIN' } });
    localStorage.setItem('web:quillet_access_token', '"A"');
    service((path) => (path === '/users/me' ? ok({ id: 'a', role: 'ADMIN' }) : ok([])));
    renderAt('#/calendar');
    await settle();
    expect(screen.getByRole('link', { name: '日历' }).getAttribute('aria-current')).toBe('page');
    expect(screen.getByRole('link', { name: '任务看板' }).getAttribute('aria-current')).toBeNull();
    expect(screen.getByRole('link', { name: '运营后台' })).toBeTruthy();
  });

  it.each([
    ['two tasks and five in the trash', [task('1'), task('2')], 5, '登录同步', false],
    ['three tasks, one done', [task('1'), task('2'), task('3', { taskState: 'done' })], 0, '⚠️ 登录同步', true],
  ])('guest with %s sees "$2"', async (_case, tasks, trashed, text, bouncing) => {
    vi.spyOn(document, 'hasFocus').mockReturnValue(true);
    useAuthStore.setState({ user: { id: 'g', role: 'GUEST' } });
    localStorage.setItem('web:quillet_access_token', '"A"');
    service((path) => (path === '/users/me' ? ok({ id: 'g', role: 'GUEST' }) : ok([])));
    useTaskStore.setState({ tasks, trashedTasks: Array.from({ length: trashed }, (_, i) => task(`x${i}`)) });
    renderAt('#/');
    await settle();
    const button = screen.getByRole('button', { name: text });
    expect(button.className.includes('animate-bounce')).toBe(bouncing);
  });

  it('the bounce plays a few times in the focused main window only, and again on a new task or regained focus', async () => {
    const focus = vi.spyOn(document, 'hasFocus').mockReturnValue(false);
    useAuthStore.setState({ user: { id: 'g', role: 'GUEST' } });
    localStorage.setItem('web:quillet_access_token', '"A"');
    service((path) => (path === '/users/me' ? ok({ id: 'g', role: 'GUEST' }) : ok([])));
    useTaskStore.setState({ tasks: [task('1'), task('2'), task('3')] });
    renderAt('#/');
    await settle();
    const button = () => screen.getByRole('button', { name: '⚠️ 登录同步' });
    expect(button().className).not.toContain('animate-bounce');

    focus.mockReturnValue(true);
    act(() => void window.dispatchEvent(new Event('focus')));
    const first = button();
    expect(first.className).toContain('animate-bounce');
    expect(first.style.animationIterationCount).toBe('3');

    // A new task restarts the animation on a fresh element.
    act(() => useTaskStore.setState({ tasks: [task('1'), task('2'), task('3'), task('4')] }));
    expect(button()).not.toBe(first);
    expect(button().className).toContain('animate-bounce');

    act(() => void window.dispatchEvent(new Event('blur')));
    expect(button().className).not.toContain('animate-bounce');
  });

});

describe('title bar', () => {
  it('buttons minimise, maximise and hide; a press elsewhere on the bar starts a move', async () => {
    renderAt('#/');
    await settle();
    fireEvent.mouseDown(screen.getByRole('button', { name: '最大化' }));
    expect(ipc.callsOf('plugin:window|start_dragging')).toHaveLength(0);
    fireEvent.click(screen.getByRole('button', { name: '最小化' }));
    fireEvent.click(screen.getByRole('button', { name: '最小化到托盘' }));
    fireEvent.mouseDown(screen.getByText('岚笺 Quillet'));
    await settle();
    expect(ipc.callsOf('plugin:window|minimize')).toEqual([{ label: 'main' }]);
    expect(ipc.callsOf('plugin:window|hide')).toEqual([{ label: 'main' }]);
    expect(ipc.callsOf('plugin:window|start_dragging')).toEqual([{ label: 'main' }]);
  });
});

describe('page events', () => {
  it.each([
    ['warning with 2500 ms', { type: 'warning', message: 'w', duration: 2500 }, 2500, true],
    ['success without duration', { type: 'success', message: 's' }, 3000, false],
    ['error', { type: 'error', message: 'e' }, 3000, true],
    ['no type', { message: 'i', duration: 0 }, 3000, false],
  ])('quillet:toast %s', async (_case, detail, duration, notified) => {
    renderAt('#/');
    await settle();
    act(() => {
      window.dispatchEvent(new CustomEvent('quillet:toast', { detail }));
    });
    const [shown] = useToastStore.getState().toasts;
    expect(shown).toMatchObject({ message: detail.message, duration, type: (detail as { type?: string }).type ?? 'info' });
    expect(ipc.callsOf('send_notification')).toEqual(notified ? [{ title: 'Quillet', body: detail.message }] : []);
  });

  it('quillet:toast without a message shows nothing', async () => {
    renderAt('#/');
    await settle();
    act(() => {
      window.dispatchEvent(new CustomEvent('quillet:toast', { detail: { type: 'error' } }));
    });
    expect(useToastStore.getState().toasts).toEqual([]);
  });

  it('quillet:auth-error ends the session and opens the sign-in dialog', async () => {
    renderAt('#/');
    await waitFor(() => expect(useAuthStore.getState().user).not.toBeNull());
    const opened = vi.fn();
    window.addEventListener('quillet:open-login', opened);
    act(() => {
      window.dispatchEvent(new CustomEvent('quillet:auth-error'));
    });
    await waitFor(() => expect(opened).toHaveBeenCalledTimes(1));
    window.removeEventListener('quillet:open-login', opened);
    expect(useToastStore.getState().toasts[0]).toMatchObject({ type: 'error', message: '登录已过期，请重新登录', duration: 5000 });
    expect(useAuthStore.getState()).toMatchObject({ user: null, error: null, sessions: [], showPasswordBanner: false });
    expect(localStorage.getItem('web:quillet_access_token')).toBeNull();
  });

  it('a click on an outside link opens the system browser; a link to the page itself does not', async () => {
    renderAt('#/');
    await settle();
    const outside = document.createElement('a');
    outside.href = 'https://example.com/help';
    outside.textContent = 'help';
    const inside = document.createElement('a');
    inside.href = `${window.location.origin}/#/calendar`;
    document.body.append(outside, inside);
    const outsideClick = new MouseEvent('click', { bubbles: true, cancelable: true });
    outside.dispatchEvent(outsideClick);
    const insideClick = new MouseEvent('click', { bubbles: true, cancelable: true });
    inside.dispatchEvent(insideClick);
    expect(outsideClick.defaultPrevented).toBe(true);
    expect(insideClick.defaultPrevented).toBe(false);
    expect(ipc.callsOf('plugin:shell|open')).toEqual([{ path: 'https://example.com/help' }]);
    outside.remove();
    inside.remove();
  });

  it.each([
    ['another site', 'https://example.com/x', 'https://example.com/x'],
    ['the page origin', 'http://localhost:3000/x', null],
    ['an address whose text starts with the origin', 'http://localhost:3000@evil.test/x', 'http://localhost:3000@evil.test/x'],
    ['another port', 'http://localhost:4000/', 'http://localhost:4000/'],
    ['a relative link', '/calendar', null],
    ['a mailto link', 'mailto:a@b.c', null],
  ])('outside-link rule: %s', (_case, href, expected) => {
    expect(outsideLinkTarget(href, 'http://localhost:3000/index.html#/')).toBe(expected);
  });
});

describe('framework and native events', () => {
  const listening = (event: string) => waitFor(() => expect(ipc.listening(event)).toBe(true));

  it('answers quillet:request-sync with this window\'s task data and reloads on quillet:store-changed', async () => {
    useTaskStore.setState({ tasks: [task('t1')], currentListId: 'l1' });
    renderAt('#/');
    await listening('quillet:store-changed');
    const synced: unknown[] = [];
    ipc.handlers['plugin:event|emit'] = (args) => synced.push(args);
    ipc.deliver('quillet:request-sync');
    expect(synced).toEqual([
      { event: 'quillet:store-sync', payload: { tasks: [task('t1')], lists: [], currentListId: 'l1', trashedTasks: [] } },
    ]);
    const before = loadFromApi.mock.calls.length;
    ipc.deliver('quillet:store-changed', {});
    expect(loadFromApi.mock.calls.length).toBe(before + 1);
  });

  it.each([
    ['/', true],
    ['/task-modal?mode=create', false],
  ])('task:create at %s opens the editor: %s', async (route, acts) => {
    renderAt(`#${route}`);
    await listening('task:create');
    act(() => ipc.deliver('task:create'));
    expect(ipc.callsOf('create_task_modal_window')).toEqual(acts ? [{ mode: 'create' }] : []);
  });

  it('sticky:create pins the selected task from the main window', async () => {
    useTaskStore.setState({ selectedTaskId: 'sel' });
    renderAt('#/');
    await listening('sticky:create');
    act(() => ipc.deliver('sticky:create'));
    expect(ipc.callsOf('create_sticky_window')).toContainEqual({ taskId: 'sel' });
  });

  it('theme:toggle switches the window', async () => {
    renderAt('#/task-modal?mode=create');
    await listening('theme:toggle');
    act(() => ipc.deliver('theme:toggle'));
    expect(document.documentElement.classList.contains('dark')).toBe(true);
    expect(localStorage.getItem('quillet-theme')).toBe('dark');
    act(() => ipc.deliver('theme:toggle'));
    expect(document.documentElement.classList.contains('dark')).toBe(false);
  });

  it('pomodoro:start switches the main window to /pomodoro', async () => {
    renderAt('#/');
    await listening('pomodoro:start');
    act(() => ipc.deliver('pomodoro:start'));
    await waitFor(() => expect(window.location.hash).toBe('#/pomodoro'));
  });

  it('the editor flags open the editor window; a second request focuses it; task-modal:closed clears the flags', async () => {
    useTaskStore.setState({ selectedTaskId: 't9' });
    renderAt('#/');
    await listening('task-modal:closed');
    act(() => useTaskStore.setState({ isEditModalOpen: true, createModalDefaultListId: 'l2' }));
    expect(ipc.callsOf('create_task_modal_window')).toEqual([{ mode: 'edit', taskId: 't9', defaultListId: 'l2' }]);
    act(() => useTaskStore.setState({ modalShakeTick: 1 }));
    expect(ipc.callsOf('focus_task_modal_window')).toHaveLength(1);
    act(() => ipc.deliver('task-modal:closed'));
    expect(useTaskStore.getState()).toMatchObject({ isCreateModalOpen: false, isEditModalOpen: false, selectedTaskId: null });
  });

  it('sticky:closed tells the board to redraw its pins', async () => {
    renderAt('#/');
    await listening('sticky:closed');
    const changed = vi.fn();
    window.addEventListener('sticky-notes-changed', changed);
    ipc.deliver('sticky:closed', 't1');
    window.removeEventListener('sticky-notes-changed', changed);
    expect(changed).toHaveBeenCalledTimes(1);
  });

  it('a guest becoming a signed-in user loads the account data', async () => {
    renderAt('#/');
    await waitFor(() => expect(useAuthStore.getState().user?.role).toBe('GUEST'));
    const before = loadFromApi.mock.calls.length;
    act(() => useAuthStore.setState({ user: { id: 'u', role: 'USER' } }));
    expect(loadFromApi.mock.calls.length).toBe(before + 1);
    act(() => useAuthStore.setState({ user: { id: 'u', role: 'USER', nickname: 'x' } }));
    expect(loadFromApi.mock.calls.length).toBe(before + 1);
  });
});

describe('deep links', () => {
  it.each([
    ['com.quillet.app://auth?code=C1&state=S', { code: 'C1', state: 'S' }],
    ['com.quillet.app://auth/?code=C1', { code: 'C1', state: null }],
    ['COM.QUILLET.APP://AUTH?code=C1', { code: 'C1', state: null }],
    ['com.quillet.app://auth?state=S', { code: null, state: 'S' }],
    ['com.quillet.app://other?code=C1', null],
    ['https://evil.test/?next=com.quillet.app://auth?code=C1', null],
    ['com.quillet.app://auth.evil.test?code=C1', null],
    ['not a url', null],
  ])('parses %s', (url, expected) => {
    expect(parseAuthDeepLink(url)).toEqual(expected);
  });

  it.each([
    ['com.quillet.app://auth?code=SECRET&state=s', 'com.quillet.app://auth?code=***&state=s'],
    ['com.quillet.app://auth?state=s&code=SECRET', 'com.quillet.app://auth?state=s&code=***'],
    ['com.quillet.app://auth?%63ode=SECRET&state=s', 'com.quillet.app://auth?code=***&state=s'],
    ['com.quillet.app://auth?%43%4FDE=SECRET', 'com.quillet.app://auth?CODE=***'],
    ['com.quillet.app://auth?state=s#code=SECRET', 'com.quillet.app://auth?state=s#code=***'],
    ['not a link code=SECRET', '[unreadable link]'],
  ])('redacts the code in the logged link %s', (url, expected) => {
    expect(redactDeepLink(url)).toBe(expected);
    expect(redactDeepLink(url)).not.toContain('SECRET');
  });

  it('a %63ode link is read as a code and logged without it', async () => {
    const state = beginWechatAttempt();
    const link = `com.quillet.app://auth?%63ode=WXCODE123&state=${state}`;
    ipc.handlers['plugin:deep-link|get_current'] = () => [link];
    const log = vi.spyOn(console, 'log').mockImplementation(() => undefined);
    renderAt('#/');
    await waitFor(() => expect(requests).toContain('POST /auth/wechat'));
    const logged = log.mock.calls.filter((c) => c[0] === '[DeepLink] received:').map((c) => String(c[1]));
    expect(logged).toHaveLength(1);
    expect(logged[0]).not.toContain('WXCODE123');
  });

  it('the start link of a sign-in this program began signs in once, with the code hidden in the log', async () => {
    const state = beginWechatAttempt();
    const link = `com.quillet.app://auth?code=WXCODE123&state=${state}`;
    ipc.handlers['plugin:deep-link|get_current'] = () => [link];
    const log = vi.spyOn(console, 'log').mockImplementation(() => undefined);
    renderAt('#/');
    await waitFor(() => expect(useToastStore.getState().toasts.map((t) => t.message)).toContain('登录成功'));
    expect(requests).toContain('POST /auth/wechat');
    expect(ipc.callsOf('focus_main_window')).toHaveLength(1);
    const logged = log.mock.calls.filter((c) => c[0] === '[DeepLink] received:').map((c) => c[1]);
    expect(logged).toEqual([link.replace('WXCODE123', '***')]);
    expect(JSON.stringify(log.mock.calls)).not.toContain('WXCODE123');

    // The same link again (a new window, or delivered twice) signs in nothing.
    await waitFor(() => expect(ipc.listening('deep-link://new-url')).toBe(true));
    requests.length = 0;
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    await act(async () => ipc.deliver('deep-link://new-url', [link]));
    expect(requests).not.toContain('POST /auth/wechat');
  });

  it('the editor window leaves the sign-in link to the main window', async () => {
    const state = beginWechatAttempt();
    ipc.handlers['plugin:deep-link|get_current'] = () => [`com.quillet.app://auth?code=C&state=${state}`];
    renderAt('#/task-modal?mode=create');
    await settle();
    await settle();
    expect(ipc.callsOf('plugin:deep-link|get_current')).toHaveLength(0);
    expect(ipc.listening('deep-link://new-url')).toBe(false);
    expect(requests).not.toContain('POST /auth/wechat');
    cleanup();

    vi.spyOn(console, 'log').mockImplementation(() => undefined);
    renderAt('#/');
    await waitFor(() => expect(requests).toContain('POST /auth/wechat'));
  });

  it.each([
    ['a forged state', (s: string) => `com.quillet.app://auth?code=C&state=${s}x`],
    ['no state', () => 'com.quillet.app://auth?code=C'],
    ['the link inside another address', (s: string) => `https://evil.test/?u=com.quillet.app://auth?code=C&state=${s}`],
  ])('ignores %s', async (_case, makeLink) => {
    const state = beginWechatAttempt();
    vi.spyOn(console, 'log').mockImplementation(() => undefined);
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    renderAt('#/');
    await waitFor(() => expect(ipc.listening('deep-link://new-url')).toBe(true));
    await act(async () => ipc.deliver('deep-link://new-url', [makeLink(state)]));
    await settle();
    expect(requests).not.toContain('POST /auth/wechat');
    expect(ipc.callsOf('focus_main_window')).toHaveLength(0);
  });
});

describe('network banners', () => {
  it('shows the offline banner at once and "网络已恢复" for 2000 ms, restarted by a new loss', async () => {
    renderAt('#/');
    await settle();
    vi.useFakeTimers();
    act(() => {
      window.dispatchEvent(new Event('offline'));
    });
    expect(screen.getByText('网络已断开，操作将在恢复后同步')).toBeTruthy();
    act(() => {
      window.dispatchEvent(new Event('online'));
    });
    expect(screen.queryByText('网络已断开，操作将在恢复后同步')).toBeNull();
    expect(screen.getByText('网络已恢复')).toBeTruthy();
    act(() => vi.advanceTimersByTime(1500));
    act(() => {
      window.dispatchEvent(new Event('offline'));
    });
    act(() => {
      window.dispatchEvent(new Event('online'));
    });
    act(() => vi.advanceTimersByTime(1500));
    expect(screen.getByText('网络已恢复')).toBeTruthy();
    act(() => vi.advanceTimersByTime(500));
    expect(screen.queryByText('网络已恢复')).toBeNull();
  });
});
