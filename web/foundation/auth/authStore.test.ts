import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { SERVICE_ORIGIN } from '../config';
import { useAuthStore, SIGNED_OUT_STATE } from './authStore';
import { resolveAvatarUrl } from './avatar';
import { SKIP_PASSWORD_HINT_KEY } from './passwordHint';
import { onSignOut } from './signOut';
import { beginWechatAttempt, consumeWechatState, withWechatState } from './wechatState';

type Route = (path: string, init: RequestInit) => Response | Promise<Response>;

const ok = (data: unknown) => new Response(JSON.stringify({ code: 200, message: 'ok', data }), { status: 200 });
const fail = (status: number, code: number, message: string) =>
  new Response(JSON.stringify({ code, message, data: null }), { status });

let calls: { path: string; init: RequestInit }[];
function service(route: Route) {
  calls = [];
  vi.stubGlobal('fetch', async (url: string, init: RequestInit) => {
    const path = url.replace(`${SERVICE_ORIGIN}/api/v1`, '');
    calls.push({ path, init });
    return route(path, init);
  });
}
const unreachable = () => service(() => Promise.reject(new TypeError('Could not connect to server')));
const token = (k: 'access' | 'refresh') => localStorage.getItem(`web:quillet_${k}_token`);
const setTokens = (a: string, r: string) => {
  localStorage.setItem('web:quillet_access_token', JSON.stringify(a));
  localStorage.setItem('web:quillet_refresh_token', JSON.stringify(r));
};
const state = () => useAuthStore.getState();
const cachedUser = { id: 'u1', role: 'USER', nickname: 'N', avatar: null, email: 'a@b.c' };

beforeEach(() => {
  localStorage.clear();
  useAuthStore.setState({ ...SIGNED_OUT_STATE, isLoading: false });
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('init', () => {
  it('without a token drops a stored user and asks nothing', async () => {
    useAuthStore.setState({ user: cachedUser });
    unreachable();
    await state().init();
    expect(state().user).toBeNull();
    expect(calls).toHaveLength(0);
  });

  it('with a token reads the user and normalises the avatar', async () => {
    setTokens('A', 'R');
    service(() => ok({ ...cachedUser, avatar: 'uploads/x.png' }));
    await state().init();
    expect(state().user).toMatchObject({ id: 'u1', avatar: `${SERVICE_ORIGIN}/uploads/x.png` });
    expect(JSON.parse(localStorage.getItem('quillet-auth-web')!)).toEqual({ state: { user: state().user }, version: 0 });
  });

  it.each([
    ['the service is unreachable', unreachable],
    ['the service answers 500', () => service(() => fail(500, 500, '服务器错误'))],
    ['the service answers 503', () => service(() => fail(503, 503, '维护中'))],
  ])('keeps tokens and the cached user when %s', async (_case, arrange) => {
    setTokens('A', 'R');
    useAuthStore.setState({ user: cachedUser });
    arrange();
    await state().init();
    expect(state()).toMatchObject({ user: cachedUser, isLoading: false });
    expect([token('access'), token('refresh')]).toEqual(['"A"', '"R"']);
  });

  it('signs out locally when the service refuses the token and its renewal', async () => {
    setTokens('guest-nocreds', 'local-renewstub');
    useAuthStore.setState({ user: cachedUser });
    vi.spyOn(window, 'dispatchEvent');
    service((path) => (path === '/auth/refresh' ? fail(401, 401, '无效') : fail(401, 401, '未登录')));
    await state().init();
    expect(state().user).toBeNull();
    expect([token('access'), token('refresh')]).toEqual([null, null]);
    expect(window.dispatchEvent).toHaveBeenCalledWith(expect.objectContaining({ type: 'quillet:auth-error' }));
  });
});

describe('init with a damaged access token and an intact refresh token', () => {
  it.each([
    // [case, renewal answer, user kept, tokens after, sign-in asked]
    ['the renewal succeeds: the session goes on', () => ok({ accessToken: 'A2', refreshToken: 'R2' }), true, ['"A2"', '"R2"'], false],
    ['the service cannot be reached: both tokens stay', () => Promise.reject(new TypeError('Could not connect to server')), true, ['{"A', '"R"'], false],
    ['the renewal is refused: the person is asked to sign in', () => fail(401, 401, '无效'), false, [null, null], true],
  ] as const)('%s', async (_case, renewal, userKept, tokens, asked) => {
    localStorage.setItem('web:quillet_access_token', '{"A');
    localStorage.setItem('web:quillet_refresh_token', '"R"');
    useAuthStore.setState({ user: cachedUser });
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    vi.spyOn(window, 'dispatchEvent');
    service((path, init) => {
      if (path === '/auth/refresh') return renewal();
      return (init.headers as Record<string, string>).Authorization === 'Bearer A2' ? ok(cachedUser) : fail(401, 401, '未登录');
    });
    await state().init();
    expect(state().user).toEqual(userKept ? expect.objectContaining({ id: 'u1' }) : null);
    expect([token('access'), token('refresh')]).toEqual(tokens);
    expect(vi.mocked(window.dispatchEvent).mock.calls.some(([e]) => e.type === 'quillet:auth-error')).toBe(asked);
    expect(calls.some((c) => JSON.stringify(c.init.headers).includes('{"A'))).toBe(false);
  });
});

describe('guestLogin', () => {
  it('stores both tokens as JSON texts and the user', async () => {
    service(() => ok({ accessToken: 'GA', refreshToken: 'GR', user: { id: 'g', role: 'GUEST', deviceId: 'd' } }));
    await state().guestLogin();
    expect([token('access'), token('refresh')]).toEqual(['"GA"', '"GR"']);
    expect(state().user).toMatchObject({ id: 'g', role: 'GUEST' });
    const body = JSON.parse(calls[0].init.body as string);
    expect(body).toEqual({ deviceId: localStorage.getItem('quillet_device_id') });
    expect((calls[0].init.headers as Record<string, string>).Authorization).toBeUndefined();
  });

  it('without a network makes the offline guest with placeholder tokens', async () => {
    unreachable();
    await state().guestLogin();
    const deviceId = localStorage.getItem('quillet_device_id');
    expect(state().user).toEqual({ id: deviceId, role: 'GUEST', deviceId, nickname: '游客', avatar: null });
    expect([token('access'), token('refresh')]).toEqual(['"guest-nocreds"', '"local-renewstub"']);
    expect(state().error).toBeNull();
  });

  it.each([
    ['a service error', () => fail(429, 429, '请求过于频繁'), '请求过于频繁'],
    ['an answer without tokens', () => ok({ user: { id: 'x' } }), '登录失败'],
  ])('on %s sets error and leaves user unchanged', async (_case, answer, error) => {
    useAuthStore.setState({ user: null });
    service(answer);
    await expect(state().guestLogin()).resolves.toBeUndefined();
    expect(state()).toMatchObject({ error, user: null, isLoading: false });
  });
});

describe('sign-in and the password hint', () => {
  const login = (user: object) => () => ok({ accessToken: 'A', refreshToken: 'R', user });

  it.each([
    ['no password and an e-mail', { id: 'u', role: 'USER', hasPassword: false, email: 'a@b.c' }, false, true],
    ['the hint declined on this device', { id: 'u', role: 'USER', hasPassword: false, email: 'a@b.c' }, true, false],
    ['no hasPassword field', { id: 'u', role: 'USER', email: 'a@b.c' }, false, false],
    ['no e-mail', { id: 'u', role: 'USER', hasPassword: false, email: '' }, false, false],
  ])('emailLogin with %s', async (_case, user, skipped, banner) => {
    if (skipped) localStorage.setItem(SKIP_PASSWORD_HINT_KEY, '1');
    service(login(user));
    await state().emailLogin('a@b.c', '123456');
    expect(state().showPasswordBanner).toBe(banner);
    expect(token('access')).toBe('"A"');
  });

  it('passwordLogin never shows the hint; failures set error and fail', async () => {
    service(login({ id: 'u', role: 'USER', hasPassword: false, email: 'a@b.c' }));
    await state().passwordLogin('a@b.c', 'secret1');
    expect(state().showPasswordBanner).toBe(false);
    service(() => fail(400, 400, '密码错误'));
    await expect(state().passwordLogin('a@b.c', 'bad')).rejects.toThrow('密码错误');
    expect(state()).toMatchObject({ error: '密码错误', isLoading: false });
  });

  it('dismissPasswordBanner remembers the choice', () => {
    useAuthStore.setState({ showPasswordBanner: true });
    state().dismissPasswordBanner();
    expect(state().showPasswordBanner).toBe(false);
    expect(localStorage.getItem(SKIP_PASSWORD_HINT_KEY)).toBe('1');
  });
});

describe('sessions', () => {
  const sessions = [
    { id: 's1', deviceName: 'A', lastUsedAt: '2025-01-01T00:00:00.000Z' },
    { id: 's2', deviceName: '', lastUsedAt: '2025-01-02T00:00:00.000Z' },
  ];

  it('loadSessions without currentSessionId sets it to null; revokeOtherSessions then empties the list', async () => {
    setTokens('A', 'R');
    service(() => ok({ sessions }));
    await state().loadSessions();
    expect(state()).toMatchObject({ sessions, currentSessionId: null });
    expect(calls[0].path).toBe('/auth/sessions?limit=100');
    await state().revokeOtherSessions();
    expect(state().sessions).toEqual([]);
  });

  it('revokeSession removes one entry and encodes the id', async () => {
    setTokens('A', 'R');
    useAuthStore.setState({ sessions, currentSessionId: 's1' });
    service(() => ok(null));
    await state().revokeSession('s2');
    expect(state().sessions.map((s) => s.id)).toEqual(['s1']);
    await state().revokeOtherSessions();
    expect(state().sessions.map((s) => s.id)).toEqual(['s1']);
  });
});

describe('whose tokens', () => {
  const owner = () => JSON.parse(localStorage.getItem('web:quillet_token_owner') ?? 'null');
  const login = { accessToken: 'A', refreshToken: 'R', user: { id: 'u9', role: 'USER', email: 'x@y.z' } };

  it.each([
    ['an e-mail sign-in', () => state().emailLogin('x@y.z', '123456')],
    ['a password sign-in', () => state().passwordLogin('x@y.z', 'secret1')],
  ])('%s records the account the tokens belong to', async (_case, signIn) => {
    service(() => ok(login));
    await signIn();
    expect(owner()).toBe('u9');
  });

  it.each([
    ['a guest of the service', 'GA', 'GR', '"GA"'],
    ['the offline guest', 'guest-nocreds', 'local-renewstub', null],
  ])('%s signing in keeps its session aside for its data, and only then', async (_case, access, refresh, kept) => {
    setTokens(access, refresh);
    useAuthStore.setState({ user: { id: 'g1', role: 'GUEST', nickname: '游客', avatar: null } as never });
    service(() => ok(login));
    await state().emailLogin('x@y.z', '123456');
    expect(localStorage.getItem('guest-session:g1:quillet_access_token')).toBe(kept);
    expect(token('access')).toBe('"A"');
  });

  it('the offline guest\'s placeholders belong to the device', async () => {
    unreachable();
    await state().guestLogin();
    expect(owner()).toBe(state().user!.id);
  });

  it('init learns the owner from the service, or takes the cached user offline', async () => {
    setTokens('A', 'R');
    service(() => ok({ ...cachedUser, id: 'from-service' }));
    await state().init();
    expect(owner()).toBe('from-service');

    localStorage.removeItem('web:quillet_token_owner');
    useAuthStore.setState({ user: cachedUser });
    unreachable();
    await state().init();
    expect(owner()).toBe('u1');
  });
});

describe('logout', () => {
  let reload: ReturnType<typeof vi.fn>;
  beforeEach(() => {
    reload = vi.fn();
    vi.stubGlobal('location', { ...window.location, reload });
  });

  it('lets the page go of the account first, ends the session at the service, then reloads', async () => {
    setTokens('A', 'R');
    useAuthStore.setState({ user: cachedUser });
    const seen: (string | null)[] = [];
    const remove = onSignOut((id) => void seen.push(id, token('access')));
    service(() => ok({ count: 1 }));
    await state().logout();
    remove();
    expect(seen).toEqual(['u1', '"A"']);
    expect(calls.map((c) => [c.path, c.init.body, (c.init.headers as Record<string, string>).Authorization])).toEqual([
      ['/auth/logout', '{"refreshToken":"R"}', undefined],
    ]);
    expect([token('access'), token('refresh'), state().user]).toEqual([null, null, null]);
    expect(reload).toHaveBeenCalledOnce();
  });

  it.each([
    ['unreachable', () => unreachable()],
    ['refusing', () => service(() => fail(500, 500, '坏了'))],
    ['never answering', () => service(() => new Promise<Response>(() => undefined))],
  ])('signs out locally with the service %s', async (_case, arrange) => {
    vi.useFakeTimers();
    try {
      setTokens('A', 'R');
      useAuthStore.setState({ user: cachedUser });
      arrange();
      const done = state().logout();
      await vi.advanceTimersByTimeAsync(5000);
      await done;
    } finally {
      vi.useRealTimers();
    }
    expect([token('access'), state().user]).toEqual([null, null]);
    expect(reload).toHaveBeenCalledOnce();
  });

  it('asks nothing for the offline guest\'s placeholders', async () => {
    setTokens('guest-nocreds', 'local-renewstub');
    service(() => ok({}));
    await state().logout();
    expect(calls).toHaveLength(0);
    expect(reload).toHaveBeenCalledOnce();
  });
});

describe('resolveAvatarUrl', () => {
  it.each([
    ['/uploads/a.jpg', `${SERVICE_ORIGIN}/uploads/a.jpg`],
    ['uploads/a.jpg', `${SERVICE_ORIGIN}/uploads/a.jpg`],
    ['avatar.png', `${SERVICE_ORIGIN}/avatar.png`],
    ['🐱', '🐱'],
    ['cat', 'cat'],
    ['https://x.test/a.png', 'https://x.test/a.png'],
    ['http://x.test/a.png', 'http://x.test/a.png'],
    ['data:image/png;base64,AAAA', 'data:image/png;base64,AAAA'],
    ['', ''],
    [null, null],
    [undefined, null],
  ])('%s', (input, expected) => {
    expect(resolveAvatarUrl(input as string | null | undefined)).toBe(expected);
  });
});

describe('WeChat attempt states', () => {
  it('accepts an issued state once, and nothing else', () => {
    const state1 = beginWechatAttempt();
    expect(state1).toMatch(/^[0-9a-f]{32}$/);
    expect(consumeWechatState('forged')).toBe(false);
    expect(consumeWechatState('')).toBe(false);
    expect(consumeWechatState(state1)).toBe(true);
    expect(consumeWechatState(state1)).toBe(false);
  });

  it('refuses a state older than ten minutes', () => {
    const s = beginWechatAttempt(1_000_000);
    expect(consumeWechatState(s, 1_000_000 + 10 * 60 * 1000)).toBe(false);
  });

  it('puts the state into the authorisation address', () => {
    expect(withWechatState('https://svc.test/wx/authorize?appid=1&state=old#wechat_redirect', 'abc')).toBe(
      'https://svc.test/wx/authorize?appid=1&state=abc#wechat_redirect',
    );
  });
});
