import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { adminApi, usersQuery, type AdminUserRow, type AdminUsersPage } from './adminApi';
import { AdminUsersTab, badgeLetter, SEARCH_DEBOUNCE_MS } from './AdminUsersTab';

const row = (id: string, over: Partial<AdminUserRow> = {}): AdminUserRow => ({
  id,
  nickname: `用户${id}`,
  email: `${id}@example.com`,
  role: 'USER',
  createdAt: '2025-03-05T01:30:00.000Z',
  activeDays: 3,
  maxStreak: 2,
  taskCreated: 5,
  taskCompleted: 4,
  pomodoroCount: 1,
  deviceCount: 1,
  hasPassword: false,
  ...over,
});

const page = (total: number, rows = [row('a')]): AdminUsersPage => ({ list: rows, total });
const flush = () => act(async () => undefined);
const users = () => vi.mocked(adminApi.users);
const searchBox = () => screen.getByRole('searchbox');

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(adminApi, 'users').mockResolvedValue(page(1));
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe('users query', () => {
  it.each([
    [1, '', '/admin/users?page=1&pageSize=20'],
    [2, '   ', '/admin/users?page=2&pageSize=20'],
    [1, 'a&b 李', '/admin/users?page=1&pageSize=20&search=a%26b%20%E6%9D%8E'],
  ])('page %s, search "%s"', (p, search, path) => {
    expect(usersQuery(p, search)).toBe(path);
  });
});

describe('users table', () => {
  it.each([
    [20, false, null],
    [21, true, '1 / 2'],
  ])('a total of %s shows the pager: %s', async (total, shown, label) => {
    users().mockResolvedValue(page(total));
    render(<AdminUsersTab />);
    await flush();
    expect(screen.queryByTestId('admin-users-pager') !== null).toBe(shown);
    if (label) {
      expect(screen.getByTestId('admin-users-page').textContent).toBe(label);
      expect(screen.getByText(`共 ${total} 条`)).toBeTruthy();
      expect(screen.getByRole('button', { name: '上一页' })).toHaveProperty('disabled', true);
      expect(screen.getByRole('button', { name: '下一页' })).toHaveProperty('disabled', false);
    }
  });

  it('shows loading, then the rows; a user without nickname and e-mail shows "?" and "-" twice', async () => {
    let answer!: (p: AdminUsersPage) => void;
    users().mockReturnValue(new Promise((r) => (answer = r)));
    render(<AdminUsersTab />);
    expect(screen.getByText('加载中...')).toBeTruthy();
    await act(async () => answer(page(2, [row('x', { nickname: '', email: null, role: 'ADMIN', hasPassword: true }), row('b', { nickname: 'bob' })])));
    const [anonymous, bob] = screen.getAllByTestId('admin-user-row');
    const cells = within(anonymous).getAllByRole('cell');
    expect(cells[0].textContent).toBe('?--');
    expect(cells[1].textContent).toBe('ADMIN');
    expect(cells[2].textContent).toBe('2025/3/5');
    expect(cells.slice(3, 9).map((c) => c.textContent)).toEqual(['3', '2', '5', '4', '1', '1']);
    expect(cells[9].textContent).toBe('✓');
    expect(within(bob).getAllByRole('cell')[0].textContent).toBe('Bbobb@example.com');
  });

  it('a page change keeps the shown rows until the next page arrives', async () => {
    users().mockResolvedValueOnce(page(40, [row('p1')]));
    render(<AdminUsersTab />);
    await flush();
    let answer!: (p: AdminUsersPage) => void;
    users().mockReturnValueOnce(new Promise((r) => (answer = r)));
    fireEvent.click(screen.getByRole('button', { name: '下一页' }));
    await flush();
    expect(screen.getByTestId('admin-users-page').textContent).toBe('2 / 2');
    expect(screen.getByTestId('admin-users-table').getAttribute('aria-busy')).toBe('true');
    expect(screen.getAllByTestId('admin-user-row')[0].textContent).toContain('p1@example.com');
    expect(screen.queryByText('加载中...')).toBeNull();
    await act(async () => answer(page(40, [row('p2')])));
    expect(screen.getAllByTestId('admin-user-row')[0].textContent).toContain('p2@example.com');
    expect(screen.getByTestId('admin-users-table').getAttribute('aria-busy')).toBe('false');
  });

  it('shows "暂无数据" for no rows and keeps the rows when a load fails', async () => {
    users().mockResolvedValueOnce(page(0, []));
    render(<AdminUsersTab />);
    await flush();
    expect(screen.getByText('暂无数据')).toBeTruthy();

    users().mockResolvedValueOnce(page(30, [row('a')]));
    fireEvent.click(screen.getByRole('button', { name: '搜索' }));
    await flush();
    users().mockRejectedValueOnce(new Error('boom'));
    fireEvent.click(screen.getByRole('button', { name: '下一页' }));
    await flush();
    expect(screen.getAllByTestId('admin-user-row')).toHaveLength(1);
    expect(console.error).toHaveBeenCalledWith('[AdminPage] load users failed:', expect.any(Error));
  });

  it.each([
    ['Ben', 'ben@x', 'B'],
    ['', 'zoe@x', 'Z'],
    [null, '', '?'],
    ['😀笑', '', '😀'],
  ])('badge of nickname %s and e-mail %s is %s', (nickname, email, letter) => {
    expect(badgeLetter({ nickname, email })).toBe(letter);
  });
});

describe('search', () => {
  async function onPage3() {
    users().mockResolvedValue(page(100));
    render(<AdminUsersTab />);
    await flush();
    fireEvent.click(screen.getByRole('button', { name: '下一页' }));
    await flush();
    fireEvent.click(screen.getByRole('button', { name: '下一页' }));
    await flush();
    expect(users()).toHaveBeenLastCalledWith(3, '');
    users().mockClear();
  }

  it('typing waits for a pause, then loads page 1 of the matches once', async () => {
    await onPage3();
    for (const text of ['a', 'al', 'ali']) fireEvent.change(searchBox(), { target: { value: text } });
    await act(async () => vi.advanceTimersByTime(SEARCH_DEBOUNCE_MS - 1));
    expect(users()).not.toHaveBeenCalled();
    await act(async () => vi.advanceTimersByTime(1));
    expect(users()).toHaveBeenCalledTimes(1);
    expect(users()).toHaveBeenCalledWith(1, 'ali');
    expect(screen.getByTestId('admin-users-page').textContent).toBe('1 / 5');
  });

  it('the button and Enter load page 1 at once; clearing the text loads without a search', async () => {
    await onPage3();
    fireEvent.change(searchBox(), { target: { value: 'bo' } });
    fireEvent.click(screen.getByRole('button', { name: '搜索' }));
    await flush();
    expect(users()).toHaveBeenLastCalledWith(1, 'bo');
    fireEvent.change(searchBox(), { target: { value: '' } });
    fireEvent.submit(searchBox());
    await flush();
    expect(users()).toHaveBeenLastCalledWith(1, '');
    await act(async () => vi.advanceTimersByTime(SEARCH_DEBOUNCE_MS));
    expect(users()).toHaveBeenCalledTimes(2);
  });

  it('Enter while an input method composes neither submits nor searches', async () => {
    await onPage3();
    fireEvent.compositionStart(searchBox());
    fireEvent.change(searchBox(), { target: { value: 'li' } });
    const enter = fireEvent.keyDown(searchBox(), { key: 'Enter', keyCode: 229, isComposing: true });
    expect(enter).toBe(false);
    await act(async () => vi.advanceTimersByTime(SEARCH_DEBOUNCE_MS * 2));
    expect(users()).not.toHaveBeenCalled();
    fireEvent.change(searchBox(), { target: { value: '李' } });
    fireEvent.compositionEnd(searchBox());
    await act(async () => vi.advanceTimersByTime(SEARCH_DEBOUNCE_MS));
    expect(users()).toHaveBeenCalledTimes(1);
    expect(users()).toHaveBeenCalledWith(1, '李');
  });

  it('only the newest answer is applied when answers arrive out of order', async () => {
    const answers: ((p: AdminUsersPage) => void)[] = [];
    users().mockImplementation(() => new Promise((r) => answers.push(r)));
    render(<AdminUsersTab />);
    await act(async () => answers[0](page(1, [row('first')])));
    fireEvent.change(searchBox(), { target: { value: 'a' } });
    await act(async () => vi.advanceTimersByTime(SEARCH_DEBOUNCE_MS));
    fireEvent.change(searchBox(), { target: { value: 'ab' } });
    await act(async () => vi.advanceTimersByTime(SEARCH_DEBOUNCE_MS));
    expect(answers).toHaveLength(3);
    await act(async () => answers[2](page(1, [row('newest')])));
    await act(async () => answers[1](page(1, [row('stale')])));
    const rows = screen.getAllByTestId('admin-user-row');
    expect(rows).toHaveLength(1);
    expect(rows[0].textContent).toContain('newest@example.com');
    expect(screen.queryByText('加载中...')).toBeNull();
  });
});
