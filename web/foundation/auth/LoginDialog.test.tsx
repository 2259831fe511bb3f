import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { SERVICE_ORIGIN } from '../config';
import { SIGNED_OUT_STATE, useAuthStore } from './authStore';
import { cooldownOf } from './cooldown';
import { LoginDialog } from './LoginDialog';
import { SetPasswordDialog } from './SetPasswordDialog';
import { consumeWechatState, WECHAT_STATE_KEY } from './wechatState';

type Route = (path: string, init: RequestInit) => Response | Promise<Response>;
const ok = (data: unknown) => new Response(JSON.stringify({ code: 200, message: 'ok', data }), { status: 200 });
const fail = (message: string) => new Response(JSON.stringify({ code: 400, message, data: null }), { status: 400 });
const login = () => ok({ accessToken: 'A', refreshToken: 'R', user: { id: 'u', role: 'USER', email: 'a@b.c' } });

let requests: { path: string; body: unknown }[];
function service(route: Route) {
  requests = [];
  vi.stubGlobal('fetch', async (url: string, init: RequestInit) => {
    const path = url.replace(`${SERVICE_ORIGIN}/api/v1`, '');
    requests.push({ path, body: init.body ? JSON.parse(init.body as string) : undefined });
    return route(path, init);
  });
}

const paths = () => requests.map((r) => r.path);
const type = (placeholder: string, value: string) =>
  fireEvent.change(screen.getByPlaceholderText(placeholder), { target: { value } });
const press = (name: string | RegExp) => fireEvent.click(screen.getByRole('button', { name }));
const tab = (name: string) => fireEvent.click(screen.getByRole('tab', { name }));
const message = () => screen.queryByRole('alert')?.textContent ?? null;

let onClose: ReturnType<typeof vi.fn>;
let onSignedIn: ReturnType<typeof vi.fn>;
const open = () => render(<LoginDialog onClose={onClose} onSignedIn={onSignedIn} />);
/** Opens the dialog, starts the reset for a@b.c and asks for its code. */
async function openReset() {
  open();
  tab('密码登录');
  type('邮箱地址', 'a@b.c');
  press('忘记密码？');
  await act(async () => press('发送验证码'));
}

beforeEach(() => {
  localStorage.clear();
  useAuthStore.setState({ ...SIGNED_OUT_STATE, isLoading: false });
  onClose = vi.fn();
  onSignedIn = vi.fn();
  service(() => ok(null));
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  vi.useRealTimers();
  delete (window as { electronAPI?: unknown }).electronAPI;
});

describe('LoginDialog', () => {
  it('opens on the WeChat tab with the agreement ticked and no message, even after an earlier error', () => {
    useAuthStore.setState({ error: '旧的错误' });
    open();
    expect(screen.getByRole('tab', { name: '微信登录' }).getAttribute('aria-selected')).toBe('true');
    expect((document.getElementById('terms') as HTMLInputElement).checked).toBe(true);
    expect(message()).toBeNull();
    expect(screen.getByText('欢迎使用岚笺').id).toBe('login-modal-title');
  });

  it.each([
    ['code', '登录 / 注册', { email: 'a@b.c', code: '12345' }, '请输入 6 位验证码'],
    ['code', '登录 / 注册', { email: 'ab.c', code: '123456' }, '请输入有效的邮箱地址'],
    ['code', '登录 / 注册', { email: 'a@b.c', code: '123456', untick: true }, '请阅读并同意《用户协议》和《隐私政策》'],
    ['password', '登录', { email: 'a@b.c', password: '12345' }, '密码至少 6 位'],
    ['password', '登录', { email: 'nobody', password: '123456' }, '请输入有效的邮箱地址'],
    ['password', '登录', { email: 'a@b.c', password: '123456', untick: true }, '请阅读并同意《用户协议》和《隐私政策》'],
  ])('%s tab "%s" with %o refuses with "%s" and asks nothing', (mode, button, form, text) => {
    open();
    tab(mode === 'code' ? '验证码登录' : '密码登录');
    type('邮箱地址', form.email);
    if ('code' in form) type('6 位验证码', form.code!);
    if ('password' in form) type('密码（至少 6 位）', form.password!);
    if ('untick' in form) fireEvent.click(document.getElementById('terms')!);
    press(button);
    expect(message()).toBe(text);
    expect(requests).toEqual([]);
  });

  it('the code field keeps digits only, at most six', () => {
    open();
    tab('验证码登录');
    type('6 位验证码', '12a34');
    expect((screen.getByPlaceholderText('6 位验证码') as HTMLInputElement).value).toBe('1234');
    type('6 位验证码', '1234567');
    expect((screen.getByPlaceholderText('6 位验证码') as HTMLInputElement).value).toBe('123456');
  });

  it('"发送验证码" refuses an address without "@"', () => {
    open();
    tab('验证码登录');
    type('邮箱地址', 'abc');
    press('发送验证码');
    expect(message()).toBe('请输入有效的邮箱地址');
    expect(requests).toEqual([]);
  });

  it.each([
    [{ sent: true, cooldown: 60 }, 60],
    [{ sent: true, cooldown: 5 }, 5],
    [{ sent: false, cooldown: 42 }, 42],
    [{ sent: true }, 60],
    [{ sent: true, cooldown: 'soon' }, 60],
    [{ sent: true, cooldown: null }, 60],
    [null, 60],
    [{ cooldown: -3 }, 60],
  ])('cooldown of %o is %i', (answer, seconds) => {
    expect(cooldownOf(answer)).toBe(seconds);
  });

  it('the cooldown counts down each second, keeps the button disabled and ends with "发送验证码"', async () => {
    vi.useFakeTimers();
    service(() => ok({ sent: true, cooldown: 3 }));
    open();
    tab('验证码登录');
    type('邮箱地址', ' a@b.c ');
    await act(async () => press('发送验证码'));
    expect(requests.map((r) => r.body)).toEqual([{ email: 'a@b.c' }]);
    expect(screen.getByRole('button', { name: '3s' }).hasAttribute('disabled')).toBe(true);
    await act(async () => vi.advanceTimersByTime(1000));
    expect(screen.getByRole('button', { name: '2s' }).hasAttribute('disabled')).toBe(true);
    await act(async () => vi.advanceTimersByTime(2000));
    expect(screen.getByRole('button', { name: '发送验证码' }).hasAttribute('disabled')).toBe(false);
  });

  it('a code sign-in closes the dialog, then uploads the guest data once', async () => {
    service((path) => (path === '/auth/email/login' ? login() : ok(null)));
    open();
    tab('验证码登录');
    type('邮箱地址', 'a@b.c ');
    type('6 位验证码', '123456');
    press('登录 / 注册');
    await waitFor(() => expect(onClose).toHaveBeenCalledTimes(1));
    await waitFor(() => expect(onSignedIn).toHaveBeenCalledTimes(1));
    expect(requests[0].body).toMatchObject({ email: 'a@b.c', code: '123456' });
    expect(useAuthStore.getState().user?.id).toBe('u');
  });

  it('a refused password sign-in shows the service message and keeps the dialog', async () => {
    service(() => fail('邮箱或密码错误'));
    open();
    tab('密码登录');
    type('邮箱地址', 'a@b.c');
    type('密码（至少 6 位）', 'secret1');
    press('登录');
    await waitFor(() => expect(message()).toBe('邮箱或密码错误'));
    expect(onClose).not.toHaveBeenCalled();
    expect(onSignedIn).not.toHaveBeenCalled();
  });

  it('switching from the reset at "verify" to another tab and back shows the password form', async () => {
    service(() => ok({ sent: true, cooldown: 60 }));
    await openReset();
    expect(screen.getByPlaceholderText('确认新密码')).toBeTruthy();
    tab('验证码登录');
    tab('密码登录');
    expect(screen.getByPlaceholderText('密码（至少 6 位）')).toBeTruthy();
    expect(screen.queryByPlaceholderText('确认新密码')).toBeNull();
  });

  it('a failed reset code request stays at "input" with the failure shown', async () => {
    service(() => fail('验证码发送失败，请稍后再试'));
    await openReset();
    expect(message()).toBe('验证码发送失败，请稍后再试');
    expect(screen.getByText('我们将向您的邮箱发送验证码以重置密码')).toBeTruthy();
  });

  it.each([
    [{ code: '12345', password: 'abcdef', confirm: 'abcdef' }, '请输入 6 位验证码'],
    [{ code: '123456', password: 'abcde', confirm: 'abcde' }, '新密码至少 6 位'],
    [{ code: '123456', password: 'abcdef', confirm: 'abcdeg' }, '两次输入的密码不一致'],
  ])('the reset refuses %o with "%s"', async (form, text) => {
    service(() => ok({ sent: true, cooldown: 60 }));
    await openReset();
    type('6 位验证码', form.code);
    type('新密码（至少 6 位）', form.password);
    type('确认新密码', form.confirm);
    press('重置密码');
    expect(message()).toBe(text);
    expect(paths()).toEqual(['/auth/email/send-code']);
  });

  it('a reset that succeeds shows the success step and "去登录" returns to the form', async () => {
    service(() => ok({ sent: true, cooldown: 60 }));
    await openReset();
    type('6 位验证码', '123456');
    type('新密码（至少 6 位）', 'newpass');
    type('确认新密码', 'newpass');
    await act(async () => press('重置密码'));
    expect(requests[1]).toEqual({ path: '/auth/password/reset', body: { email: 'a@b.c', code: '123456', newPassword: 'newpass' } });
    expect(screen.getByText('密码重置成功，请使用新密码登录')).toBeTruthy();
    press('去登录');
    expect(screen.getByPlaceholderText('密码（至少 6 位）')).toBeTruthy();
  });

  it('unticking the agreement and pressing "微信一键登录" asks nothing', () => {
    open();
    fireEvent.click(document.getElementById('terms')!);
    press(/微信一键登录/);
    expect(message()).toBe('请阅读并同意《用户协议》和《隐私政策》');
    expect(requests).toEqual([]);
  });

  it('"微信一键登录" opens the authorisation page with a state of this attempt, which the deep link then accepts once', async () => {
    const opened: string[] = [];
    Object.defineProperty(window, 'electronAPI', {
      value: { openExternalUrl: async (url: string) => opened.push(url) },
      configurable: true,
    });
    service(() => ok({ url: 'https://svc.test/wechat/authorize?appid=x&state=svc', appId: 'x' }));
    open();
    await act(async () => press(/微信一键登录/));
    expect(paths()).toEqual([
      `/auth/wechat/auth-url?redirectUri=${encodeURIComponent(`${SERVICE_ORIGIN}/?_dc=1`)}&type=open`,
    ]);
    expect(opened).toHaveLength(1);
    const state = new URL(opened[0]).searchParams.get('state')!;
    expect(state).not.toBe('svc');
    expect(localStorage.getItem(WECHAT_STATE_KEY)).toContain(state);
    expect(consumeWechatState(state)).toBe(true);
    expect(onClose).not.toHaveBeenCalled();
  });

  it.each([
    ['123456789', null, '请输入有效的微信授权码'],
    ['  abcdefghij  ', 'abcdefghij', null],
  ])('a pasted code "%s" is sent as %s', async (pasted, sent, refusal) => {
    service((path) => (path === '/auth/wechat' ? login() : ok(null)));
    open();
    type('粘贴浏览器中的授权码', pasted);
    await act(async () => press('登录'));
    if (refusal) {
      expect(message()).toBe(refusal);
      expect(requests).toEqual([]);
    } else {
      await waitFor(() => expect(onClose).toHaveBeenCalledTimes(1));
      expect(requests[0]).toMatchObject({ path: '/auth/wechat', body: { code: sent, type: 'open' } });
      await waitFor(() => expect(onSignedIn).toHaveBeenCalledTimes(1));
    }
  });
});

describe('SetPasswordDialog', () => {
  const openSet = (onSuccess = vi.fn()) => {
    render(<SetPasswordDialog email="a@b.c" onClose={onClose} onSuccess={onSuccess} />);
    return onSuccess;
  };

  it.each([
    [{ code: '1234', password: 'abcdef', confirm: 'abcdef' }, '请输入 6 位验证码'],
    [{ code: '123456', password: 'abc', confirm: 'abc' }, '密码至少 6 位'],
    [{ code: '123456', password: 'abcdef', confirm: 'abcdex' }, '两次输入的密码不一致'],
  ])('refuses %o with "%s"', (form, text) => {
    openSet();
    type('6 位验证码', form.code);
    type('新密码（至少 6 位）', form.password);
    type('确认新密码', form.confirm);
    press('确认设置');
    expect(message()).toBe(text);
    expect(requests).toEqual([]);
  });

  it('sets the password with the code and reports success', async () => {
    const onSuccess = openSet();
    expect(screen.getByText('验证邮箱：a@b.c')).toBeTruthy();
    type('6 位验证码', '654321');
    type('新密码（至少 6 位）', 'abcdef');
    type('确认新密码', 'abcdef');
    await act(async () => press('确认设置'));
    expect(requests).toEqual([{ path: '/auth/password/set', body: { email: 'a@b.c', code: '654321', password: 'abcdef' } }]);
    expect(onSuccess).toHaveBeenCalledTimes(1);
  });

  it('a refused request shows its message and the button returns', async () => {
    service(() => fail('验证码错误'));
    openSet();
    type('6 位验证码', '654321');
    type('新密码（至少 6 位）', 'abcdef');
    type('确认新密码', 'abcdef');
    await act(async () => press('确认设置'));
    expect(message()).toBe('验证码错误');
    expect(screen.getByRole('button', { name: '确认设置' }).hasAttribute('disabled')).toBe(false);
  });
});
