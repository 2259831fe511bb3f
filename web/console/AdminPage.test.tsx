import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { MemoryRouter, Route, Routes } from 'react-router-dom';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useAuthStore } from '../foundation/auth/authStore';
import { adminApi } from './adminApi';
import { AdminPage } from './AdminPage';

const flush = () => act(async () => undefined);

function renderConsole() {
  return render(
    <MemoryRouter initialEntries={['/admin']} future={{ v7_startTransition: true, v7_relativeSplatPath: true }}>
      <Routes>
        <Route path="/" element={<p>看板</p>} />
        <Route path="/admin/*" element={<AdminPage />} />
      </Routes>
    </MemoryRouter>,
  );
}

beforeEach(() => {
  vi.spyOn(adminApi, 'stats').mockResolvedValue({ totalUsers: 12, todayNewUsers: 3, todayActiveUsers: 5 });
  vi.spyOn(adminApi, 'users').mockResolvedValue({ list: [], total: 0 });
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  useAuthStore.setState({ user: null });
});

describe('console frame', () => {
  it.each([
    ['nobody', null],
    ['a guest', { id: 'g', role: 'GUEST' }],
    ['a signed-in user', { id: 'u', role: 'USER', email: 'u@example.com' }],
  ])('%s is sent to the board and never sees the console', async (_case, user) => {
    useAuthStore.setState({ user });
    renderConsole();
    await flush();
    expect(screen.getByText('看板')).toBeTruthy();
    expect(screen.queryByText('Quillet 运营后台')).toBeNull();
    expect(adminApi.stats).not.toHaveBeenCalled();
  });

  it('leaves for the board when the user stops being an administrator', async () => {
    useAuthStore.setState({ user: { id: 'a', role: 'ADMIN', email: 'boss@example.com' } });
    renderConsole();
    await flush();
    expect(screen.getByText('boss@example.com')).toBeTruthy();
    await act(async () => useAuthStore.setState({ user: { id: 'a', role: 'USER' } }));
    expect(screen.getByText('看板')).toBeTruthy();
  });

  it('shows the statistics first and reloads a tab each time it is shown', async () => {
    useAuthStore.setState({ user: { id: 'a', role: 'ADMIN', email: 'boss@example.com' } });
    renderConsole();
    await flush();
    expect(screen.getAllByRole('tab').map((t) => t.textContent)).toEqual(['数据概览', '用户管理', '隐私文件', 'AI 模型']);
    expect(screen.getByRole('tab', { name: '数据概览' }).getAttribute('aria-selected')).toBe('true');
    expect(['stat-totalUsers', 'stat-todayNewUsers', 'stat-todayActiveUsers'].map((id) => screen.getByTestId(id).textContent)).toEqual([
      '总用户数12',
      '今日新增3',
      '今日活跃5',
    ]);
    fireEvent.click(screen.getByRole('tab', { name: '用户管理' }));
    await flush();
    expect(screen.queryByTestId('stat-totalUsers')).toBeNull();
    expect(adminApi.users).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByRole('tab', { name: '数据概览' }));
    await flush();
    expect(adminApi.stats).toHaveBeenCalledTimes(2);
  });

  it('the statistics show "加载失败" when they cannot be loaded', async () => {
    vi.mocked(adminApi.stats).mockRejectedValue(new Error('down'));
    useAuthStore.setState({ user: { id: 'a', role: 'ADMIN', email: 'boss@example.com' } });
    renderConsole();
    await flush();
    expect(screen.getByText('加载失败')).toBeTruthy();
    expect(console.error).toHaveBeenCalledWith('[AdminPage] load stats failed:', expect.any(Error));
  });

  it('"退出登录" signs out and goes to the board', async () => {
    const logout = vi.fn(async () => useAuthStore.setState({ user: null }));
    useAuthStore.setState({ user: { id: 'a', role: 'ADMIN', email: 'boss@example.com' }, logout });
    renderConsole();
    await flush();
    fireEvent.click(screen.getByRole('button', { name: '退出登录' }));
    await flush();
    expect(logout).toHaveBeenCalledTimes(1);
    expect(screen.getByText('看板')).toBeTruthy();
  });
});
