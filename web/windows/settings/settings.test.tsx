import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { SERVICE_ORIGIN } from '../../foundation/config';
import { SIGNED_OUT_STATE, useAuthStore } from '../../foundation/auth/authStore';
import type { User } from '../../foundation/api/types';
import { checkAvatarFile, fitWithin, isImageAvatar } from './avatarImage';
import { checkPasswordForm } from './PasswordCard';
import { SettingsPage } from './SettingsPage';

vi.mock('./avatarImage', async (original) => ({
  ...(await original<typeof import('./avatarImage')>()),
  // jsdom cannot decode or encode pictures.
  compressImage: async () => ({ blob: new Blob(['jpeg'], { type: 'image/jpeg' }), preview: 'data:image/jpeg;base64,AAAA' }),
}));

const ok = (data: unknown) => new Response(JSON.stringify({ code: 200, message: 'ok', data }), { status: 200 });
let requests: { method: string; path: string; body: unknown }[];
let route: (method: string, path: string) => unknown;

const user: User = { id: 'u1', role: 'USER', nickname: '小岚', email: 'a@b.c', avatar: '🐱', hasPassword: false };

beforeEach(() => {
  localStorage.clear();
  localStorage.setItem('web:quillet_access_token', '"A"');
  useAuthStore.setState({ ...SIGNED_OUT_STATE, user });
  route = () => null;
  requests = [];
  vi.stubGlobal('fetch', async (url: string, init: RequestInit) => {
    const path = url.replace(`${SERVICE_ORIGIN}/api/v1`, '');
    const body = typeof init.body === 'string' ? JSON.parse(init.body) : init.body;
    requests.push({ method: init.method ?? 'GET', path, body });
    if (path.startsWith('/auth/sessions?')) return ok({ sessions: [], currentSessionId: null });
    return ok(route(init.method ?? 'GET', path));
  });
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

const press = (name: string | RegExp) => fireEvent.click(screen.getByRole('button', { name }));
const profileCalls = () => requests.filter((r) => r.path.startsWith('/users/me'));

describe('avatar pictures', () => {
  it.each([
    [1000, 500, 200, 100],
    [100, 80, 100, 80],
    [400, 400, 200, 200],
    [300, 900, 67, 200],
  ])('%ix%i is drawn at %ix%i', (w, h, width, height) => {
    expect(fitWithin(w, h)).toEqual({ width, height });
  });

  it.each([
    [{ type: 'image/png', size: 6 * 1024 * 1024 }, '图片大小不能超过 5MB'],
    [{ type: 'text/plain', size: 10 }, '请上传图片文件'],
    [{ type: 'image/jpeg', size: 5 * 1024 * 1024 }, null],
  ])('file %o: %s', (file, refusal) => {
    expect(checkAvatarFile(file)).toBe(refusal);
  });

  it.each([
    ['data:image/png;base64,AA', true],
    ['/uploads/a.jpg', true],
    ['https://x.test/a.png', true],
    ['🐱', false],
    [null, false],
  ])('%s is a picture: %s', (avatar, picture) => {
    expect(isImageAvatar(avatar)).toBe(picture);
  });
});

describe('account card', () => {
  it('a guest sees only "登录", the local-data line, and no password or devices cards', () => {
    useAuthStore.setState({ user: { id: 'g', role: 'GUEST' } });
    const opened = vi.fn();
    window.addEventListener('quillet:open-login', opened);
    render(<SettingsPage />);
    expect(screen.getByText('游客')).toBeTruthy();
    expect(screen.getByText('数据存储在本地，登录后可同步到云端')).toBeTruthy();
    expect(screen.queryByRole('button', { name: '编辑资料' })).toBeNull();
    expect(screen.queryByTestId('password-card')).toBeNull();
    expect(screen.queryByTestId('devices-card')).toBeNull();
    press('登录');
    expect(opened).toHaveBeenCalledTimes(1);
    window.removeEventListener('quillet:open-login', opened);
  });

  it('a signed-in user sees the name, e-mail and role', () => {
    render(<SettingsPage energySettings={<p>精力时段设置</p>} />);
    expect(screen.getByTestId('account-name').textContent).toBe('小岚');
    expect(screen.getByText('当前身份：普通用户')).toBeTruthy();
    expect(screen.getByRole('button', { name: '更换邮箱' })).toBeTruthy();
    expect(screen.getByText('精力时段设置')).toBeTruthy();
    expect(screen.getByText('未设置登录密码，建议设置以提升账号安全')).toBeTruthy();
  });

  it('an emptied nickname and an unchanged avatar send nothing', async () => {
    render(<SettingsPage />);
    press('编辑资料');
    fireEvent.change(screen.getByPlaceholderText('输入你的昵称'), { target: { value: '   ' } });
    await act(async () => press('保存'));
    expect(profileCalls()).toEqual([]);
    expect(screen.queryByTestId('profile-editor')).toBeNull();
  });

  it('a preset is sent as the avatar, with the trimmed nickname', async () => {
    route = (method, path) => (method === 'PATCH' && path === '/users/me' ? { nickname: '岚', avatar: '🦊' } : null);
    render(<SettingsPage />);
    press('编辑资料');
    fireEvent.change(screen.getByPlaceholderText('输入你的昵称'), { target: { value: ' 岚 ' } });
    press('狐狸');
    await act(async () => press('保存'));
    expect(profileCalls()).toEqual([{ method: 'PATCH', path: '/users/me', body: { nickname: '岚', avatar: '🦊' } }]);
    expect(useAuthStore.getState().user).toMatchObject({ nickname: '岚', avatar: '🦊' });
  });

  it.each([
    ['an answer without an address', () => ({}), '保存失败', 0],
    ['an answer with an address', () => ({ avatarUrl: '/uploads/0123456789abcdef0123456789abcdef.jpg' }), null, 1],
  ])('an uploaded picture with %s', async (_case, answer, error, patches) => {
    route = (method, path) => (path === '/users/me/avatar' ? answer() : method === 'PATCH' ? {} : null);
    render(<SettingsPage />);
    press('编辑资料');
    const input = screen.getByTestId('avatar-file') as HTMLInputElement;
    const file = new File(['x'], 'me.png', { type: 'image/png' });
    await act(async () => fireEvent.change(input, { target: { files: [file] } }));
    await act(async () => press('保存'));
    expect(requests.filter((r) => r.path === '/users/me/avatar')).toHaveLength(1);
    const form = requests.find((r) => r.path === '/users/me/avatar')!.body as FormData;
    expect((form.get('avatar') as File).name).toBe('avatar.jpg');
    expect(profileCalls().filter((r) => r.method === 'PATCH')).toHaveLength(patches);
    if (error) expect(screen.getByRole('alert').textContent).toBe(error);
    else expect(profileCalls().find((r) => r.method === 'PATCH')!.body).toEqual({ avatar: '/uploads/0123456789abcdef0123456789abcdef.jpg' });
  });

  it('a 6 MB picture is refused', async () => {
    render(<SettingsPage />);
    press('编辑资料');
    const big = new File([new Uint8Array(6 * 1024 * 1024)], 'big.png', { type: 'image/png' });
    await act(async () => fireEvent.change(screen.getByTestId('avatar-file'), { target: { files: [big] } }));
    expect(screen.getByRole('alert').textContent).toBe('图片大小不能超过 5MB');
  });
});

describe('password and devices', () => {
  it.each([
    ['set', { password: 'abcde', confirm: 'abcde', code: '' }, '密码至少 6 位'],
    ['set', { password: 'abcdef', confirm: 'abcdeg', code: '' }, '两次输入的密码不一致'],
    ['set', { password: 'abcdef', confirm: 'abcdef', code: '12a' }, '请输入 6 位验证码'],
    ['change', { password: 'abcdef', confirm: 'abcdef', code: '' }, null],
  ] as const)('mode %s with %o: %s', (mode, form, text) => {
    expect(checkPasswordForm(mode, form)).toBe(text);
  });

  it('lists the sessions, marks this device, and takes another one offline', async () => {
    const sessions = [
      { id: 's1', deviceName: 'Linux 桌面', lastUsedAt: '2026-01-05T08:00:00.000Z' },
      { id: 's2', deviceName: '', lastUsedAt: '2026-01-04T08:00:00.000Z' },
    ];
    let current = sessions;
    vi.stubGlobal('fetch', async (url: string, init: RequestInit) => {
      const path = url.replace(`${SERVICE_ORIGIN}/api/v1`, '');
      requests.push({ method: init.method ?? 'GET', path, body: undefined });
      if (path.startsWith('/auth/sessions?')) return ok({ sessions: current, currentSessionId: 's1' });
      if (path === '/auth/sessions/s2') current = sessions.slice(0, 1);
      return ok(null);
    });
    render(<SettingsPage />);
    await waitFor(() => expect(screen.getAllByTestId('session-row')).toHaveLength(2));
    expect(screen.getByText('当前设备')).toBeTruthy();
    expect(screen.getByText('未知设备')).toBeTruthy();
    expect(screen.getByRole('button', { name: '注销其他设备' })).toBeTruthy();
    await act(async () => press('下线'));
    await waitFor(() => expect(screen.getAllByTestId('session-row')).toHaveLength(1));
    expect(screen.queryByRole('button', { name: '注销其他设备' })).toBeNull();
    expect(requests.some((r) => r.method === 'DELETE' && r.path === '/auth/sessions/s2')).toBe(true);
  });
});
