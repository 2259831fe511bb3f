import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createStorage } from '../storage';
import { ApiClient, ApiError, apiPath, formatFetchError, isApiError, pathSegment, type Transport } from './client';
import { createAuthApi } from './authApi';

const BASE = 'https://svc.test';

type Handler = (url: string, init: RequestInit) => Response | Promise<Response>;

function json(status: number, body: unknown): Response {
  return new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json' } });
}

function setup(handler: Handler, offline = false) {
  const calls: { url: string; init: RequestInit }[] = [];
  const transport = vi.fn<Transport>(async (url, init) => {
    calls.push({ url, init });
    return handler(url, init);
  });
  const onAuthError = vi.fn();
  const tokens = createStorage('web');
  const client = new ApiClient({ baseURL: BASE, tokenStorage: tokens, transport, onAuthError, isOffline: () => offline });
  return { client, calls, transport, onAuthError };
}

const headersOf = (init: RequestInit) => init.headers as Record<string, string>;
const stored = (key: string) => localStorage.getItem(`web:${key}`);

beforeEach(() => localStorage.clear());
afterEach(() => vi.restoreAllMocks());

describe('requests', () => {
  it('sends JSON content type on GET without a body and the bearer token when stored', async () => {
    const { client, calls } = setup(() => json(200, { code: 200, data: { ok: 1 } }));
    await client.setTokens('A1', 'R1');
    expect(stored('quillet_access_token')).toBe('"A1"');
    await expect(client.get('/x')).resolves.toEqual({ ok: 1 });
    expect(calls[0].url).toBe(`${BASE}/api/v1/x`);
    expect(calls[0].init.method).toBe('GET');
    expect(calls[0].init.body).toBeUndefined();
    expect(headersOf(calls[0].init)).toEqual({ 'Content-Type': 'application/json', Authorization: 'Bearer A1' });
  });

  it('sends bodies as JSON and no Authorization without a token', async () => {
    const { client, calls } = setup(() => json(200, { code: 200, data: null }));
    await client.patch('/t', { a: 1 });
    expect(calls[0].init.body).toBe('{"a":1}');
    expect(headersOf(calls[0].init).Authorization).toBeUndefined();
  });

  it('skipAuth sends no token and a 401 fails with the service message without renewal', async () => {
    const { client, calls, onAuthError } = setup(() => json(401, { code: 401, message: '密码错误' }));
    await client.setTokens('A1', 'R1');
    const err: any = await client.post('/auth/email/login-password', {}, { skipAuth: true }).catch((e) => e);
    expect(err).toBeInstanceOf(ApiError);
    expect(err).toMatchObject({ name: 'ApiError', message: '密码错误', code: 401, status: 401 });
    expect(calls).toHaveLength(1);
    expect(headersOf(calls[0].init).Authorization).toBeUndefined();
    expect(onAuthError).not.toHaveBeenCalled();
    expect(stored('quillet_access_token')).toBe('"A1"');
  });

  it.each([
    ['code 400 on HTTP 200', 200, { code: 400, message: 'x' }, { message: 'x', code: 400, status: 200 }],
    ['HTTP 500 without message', 500, { code: 500 }, { message: '请求失败', code: 500, status: 500 }],
    ['HTTP 404 with code 200', 404, { code: 200, message: 'm' }, { message: 'm', code: 200, status: 404 }],
    ['a body that is not an object', 200, 'oops', { message: '请求失败', code: undefined, status: 200 }],
    ['a message that is an object', 400, { code: 400, message: { text: 'x' } }, { message: '请求失败', code: 400, status: 400 }],
    ['a message that is a number', 200, { code: 500, message: 42 }, { message: '请求失败', code: 500, status: 200 }],
    ['a code that is a text', 500, { code: '500', message: 'm' }, { message: 'm', code: undefined, status: 500 }],
  ])('envelope: %s fails with ApiError', async (_case, status, body, expected) => {
    const { client } = setup(() => json(status, body));
    const err: any = await client.get('/x').catch((e) => e);
    expect(isApiError(err)).toBe(true);
    expect({ message: err.message, code: err.code, status: err.status }).toEqual(expected);
  });

  it('envelope: code 200 without data yields undefined; a non-JSON body fails with the reader error', async () => {
    const ok = setup(() => json(200, { code: 200 }));
    await expect(ok.client.get('/x')).resolves.toBeUndefined();
    const bad = setup(() => new Response('<html>', { status: 200 }));
    const err: any = await bad.client.get('/x').catch((e) => e);
    expect(err).toBeInstanceOf(SyntaxError);
  });

  it('a transport failure becomes a network error naming the address', async () => {
    const { client } = setup(() => {
      throw 'connect refused';
    });
    await expect(client.get('/x')).rejects.toThrow(`Network error: connect refused (${BASE}/api/v1/x)`);
  });

  it.each(['.', '..'])('refuses the id %s, which the URL parser would remove', async (id) => {
    const { client, calls } = setup(() => json(200, { code: 200 }));
    await expect(createAuthApi(client).revokeSession(id)).rejects.toThrow('无效的标识');
    await expect(client.upload(apiPath`/users/${id}/avatar`, new FormData())).rejects.toThrow('无效的标识');
    expect(calls).toHaveLength(0);
  });

  it.each(['/tasks/%2e%2E/x', '/tasks/./x', '/tasks/.%2E', '/%2e?x=1'])('refuses the path %s with a dot segment', async (path) => {
    const { client, calls } = setup(() => json(200, { code: 200 }));
    await expect(client.get(path)).rejects.toThrow('无效的标识');
    expect(calls).toHaveLength(0);
  });

  it('keeps ids that only contain dots among other characters, and dots in the query', async () => {
    const { client, calls } = setup(() => json(200, { code: 200 }));
    for (const id of ['%2e', '...', 'a.b', '.x', '..y']) await client.del(apiPath`/auth/sessions/${id}`);
    await client.get('/tasks?q=..');
    expect(calls.map((c) => c.url.replace(`${BASE}/api/v1`, ''))).toEqual([
      '/auth/sessions/%252e',
      '/auth/sessions/...',
      '/auth/sessions/a.b',
      '/auth/sessions/.x',
      '/auth/sessions/..y',
      '/tasks?q=..',
    ]);
  });

  it('percent-encodes ids put into paths, segment by segment', async () => {
    expect(pathSegment('a/b?c#d')).toBe('a%2Fb%3Fc%23d');
    expect(apiPath`/tasks/${'x/../y'}/reminders/${7}`).toBe('/tasks/x%2F..%2Fy/reminders/7');
    const { client, calls } = setup(() => json(200, { code: 200 }));
    await createAuthApi(client).revokeSession('../users/me');
    expect(calls[0].url).toBe(`${BASE}/api/v1/auth/sessions/..%2Fusers%2Fme`);
  });
});

describe('token renewal', () => {
  function renewingService(opts: { refresh?: Handler; retry?: Handler } = {}) {
    let refreshes = 0;
    const handler: Handler = async (url, init) => {
      if (url.endsWith('/auth/refresh')) {
        refreshes++;
        if (opts.refresh) return opts.refresh(url, init);
        await new Promise((r) => setTimeout(r, 5));
        return json(200, { code: 200, data: { accessToken: 'A2', refreshToken: 'R2' } });
      }
      const auth = headersOf(init).Authorization;
      if (auth === 'Bearer A2') return opts.retry ? opts.retry(url, init) : json(200, { code: 200, data: url });
      return json(401, { code: 401, message: 'expired' });
    };
    return { handler, refreshes: () => refreshes };
  }

  it.each([
    ['unreadable (not JSON)', '{"A1'],
    ['not a text', '{"token":"A1"}'],
    ['with a line break', JSON.stringify('A1\r\nX-Evil: 1')],
    ['huge', JSON.stringify('A'.repeat(100_000))],
    ['not ASCII', JSON.stringify('令牌')],
  ])('a damaged access token (%s) is never sent: the refresh token renews the session', async (_case, raw) => {
    const svc = renewingService();
    const { client, calls, onAuthError } = setup(svc.handler);
    await client.setTokens('A1', 'R1');
    localStorage.setItem('web:quillet_access_token', raw);
    expect(await client.getAccessToken()).toBeNull();
    expect(await client.get('/x')).toBe(`${BASE}/api/v1/x`);
    expect(calls[0].init.headers).not.toHaveProperty('Authorization');
    expect(svc.refreshes()).toBe(1);
    expect(onAuthError).not.toHaveBeenCalled();
    expect(stored('quillet_access_token')).toBe('"A2"');
    expect(stored('quillet_refresh_token')).toBe('"R2"');
  });

  it('three concurrent 401s share one renewal and each repeats once', async () => {
    const svc = renewingService();
    const { client, calls } = setup(svc.handler);
    await client.setTokens('A1', 'R1');
    const results = await Promise.all([client.get('/a'), client.get('/b'), client.del('/c')]);
    expect(results).toEqual([`${BASE}/api/v1/a`, `${BASE}/api/v1/b`, `${BASE}/api/v1/c`]);
    expect(svc.refreshes()).toBe(1);
    const refreshCall = calls.find((c) => c.url.endsWith('/auth/refresh'))!;
    expect(JSON.parse(refreshCall.init.body as string)).toEqual({ refreshToken: 'R1' });
    expect(headersOf(refreshCall.init).Authorization).toBeUndefined();
    const retries = calls.filter((c) => headersOf(c.init).Authorization === 'Bearer A2');
    expect(retries).toHaveLength(3);
    expect(retries.find((c) => c.url.endsWith('/c'))!.init.method).toBe('DELETE');
    expect(stored('quillet_access_token')).toBe('"A2"');
    expect(stored('quillet_refresh_token')).toBe('"R2"');
  });

  it.each([
    ['no refresh token stored', null, undefined, undefined],
    ['the renewal refused with 401', 'R1', () => json(401, { code: 401, message: 'bad' }), undefined],
    ['the renewal refused with code 400 on HTTP 200', 'R1', () => json(200, { code: 400 }), undefined],
    ['the repeated request answered 401 again', 'R1', undefined, () => json(401, { code: 401 })],
  ] as [string, string | null, Handler | undefined, Handler | undefined][])('ends the session when %s', async (_case, refresh, refreshHandler, retry) => {
    const svc = renewingService({ refresh: refreshHandler, retry });
    const { client, onAuthError } = setup(svc.handler);
    await client.setTokens('A1', refresh ?? 'R1');
    if (refresh === null) localStorage.removeItem('web:quillet_refresh_token');
    const err: any = await client.get('/x').catch((e) => e);
    expect(err).toMatchObject({ name: 'ApiError', message: '登录已过期，请重新登录', code: 401, status: 401 });
    expect(onAuthError).toHaveBeenCalledTimes(1);
    expect(stored('quillet_access_token')).toBeNull();
    expect(stored('quillet_refresh_token')).toBeNull();
  });

  it.each([
    ['a 404 answer', () => json(404, { code: 404, message: '任务不存在' }), { message: '任务不存在', status: 404 }],
    ['a 500 answer', () => json(500, { code: 500, message: '服务错误' }), { message: '服务错误', status: 500 }],
  ])('after a renewal, %s to the repeated request is its own error and the session stays', async (_c, retry, expected) => {
    const svc = renewingService({ retry });
    const { client, onAuthError } = setup(svc.handler);
    await client.setTokens('A1', 'R1');
    const err: any = await client.get('/x').catch((e) => e);
    expect(err).toMatchObject({ name: 'ApiError', ...expected });
    expect(onAuthError).not.toHaveBeenCalled();
    expect(stored('quillet_access_token')).toBe('"A2"');
  });

  it.each([
    ['the renewal cannot reach the service', () => Promise.reject(new TypeError('Load failed')), /^Network error: Load failed/],
    ['the renewal answered 503', () => json(503, { code: 503, message: '维护中' }), /^维护中$/],
  ])('keeps the session when %s', async (_case, refresh, message) => {
    const svc = renewingService({ refresh });
    const { client, onAuthError } = setup(svc.handler);
    await client.setTokens('A1', 'R1');
    const err: any = await client.get('/x').catch((e) => e);
    expect(err.message).toMatch(message);
    expect(onAuthError).not.toHaveBeenCalled();
    expect(stored('quillet_access_token')).toBe('"A1"');
    expect(stored('quillet_refresh_token')).toBe('"R1"');
  });

  it.each([
    ['a sign-out', async (client: ApiClient) => client.clearTokens(), null, null, 1],
    ['a sign-in', async (client: ApiClient) => client.setTokens('A9', 'R9'), '"A9"', '"R9"', 0],
  ] as const)('a renewal answered after %s keeps what it stored', async (_case, change, access, refresh, authErrors) => {
    let client!: ApiClient;
    const { client: c, onAuthError } = setup(async (url, init) => {
      if (url.endsWith('/auth/refresh')) {
        await change(client);
        return json(200, { code: 200, data: { accessToken: 'A2', refreshToken: 'R2' } });
      }
      const auth = headersOf(init).Authorization;
      if (auth === 'Bearer A9') return json(200, { code: 200, data: 'repeated' });
      return json(401, { code: 401 });
    });
    client = c;
    await client.setTokens('A1', 'R1');
    const outcome = await client.get('/x').catch((e) => e);
    if (access) expect(outcome).toBe('repeated');
    else expect(outcome).toMatchObject({ message: '登录已过期，请重新登录' });
    expect(stored('quillet_access_token')).toBe(access);
    expect(stored('quillet_refresh_token')).toBe(refresh);
    expect(onAuthError).toHaveBeenCalledTimes(authErrors);
  });

  it('a 401 while offline fails with a network error and renews nothing', async () => {
    const svc = renewingService();
    const { client, onAuthError } = setup(svc.handler, true);
    await client.setTokens('A1', 'R1');
    const err: any = await client.get('/x').catch((e) => e);
    expect(err.message).toMatch(/^Network error: Offline, cannot refresh token/);
    expect(svc.refreshes()).toBe(0);
    expect(onAuthError).not.toHaveBeenCalled();
    expect(stored('quillet_access_token')).toBe('"A1"');
  });

  it('a 401 to a request sent before any session fails alone: no renewal, no session ended', async () => {
    const svc = renewingService();
    const { client, onAuthError } = setup(svc.handler);
    const err: any = await client.get('/x').catch((e) => e);
    expect(err).toBeInstanceOf(ApiError);
    expect(err.status).toBe(401);
    expect(svc.refreshes()).toBe(0);
    expect(onAuthError).not.toHaveBeenCalled();
  });

  it('a request sent while the guest sign-in was finishing repeats with the new session and keeps it', async () => {
    let client!: ApiClient;
    const handler: Handler = async (_url, init) => {
      if (headersOf(init).Authorization === 'Bearer G1') return json(200, { code: 200, data: 'ok' });
      await client.setTokens('G1', 'GR1'); // the sign-in answers meanwhile
      return json(401, { code: 401, message: 'no session' });
    };
    const made = setup(handler);
    client = made.client;
    expect(await client.get('/x')).toBe('ok');
    expect(made.onAuthError).not.toHaveBeenCalled();
    expect(stored('quillet_access_token')).toBe('"G1"');
  });

  it('a failed renewal ends the session of every waiting request', async () => {
    const svc = renewingService({ refresh: () => json(401, { code: 401 }) });
    const { client, onAuthError } = setup(svc.handler);
    await client.setTokens('A1', 'R1');
    const results = await Promise.allSettled([client.get('/a'), client.get('/b')]);
    expect(results.map((r) => r.status)).toEqual(['rejected', 'rejected']);
    expect(svc.refreshes()).toBe(1);
    expect(onAuthError).toHaveBeenCalledTimes(2);
  });

  it('upload sends no content type, renews on 401 and posts the form again', async () => {
    const svc = renewingService({ retry: () => json(200, { code: 200, data: { avatarUrl: '/uploads/a.jpg' } }) });
    const { client, calls } = setup(svc.handler, true);
    await client.setTokens('A1', 'R1');
    const form = new FormData();
    form.append('avatar', new Blob(['x']), 'avatar.jpg');
    await expect(client.upload('/users/me/avatar', form)).resolves.toEqual({ avatarUrl: '/uploads/a.jpg' });
    expect(headersOf(calls[0].init)).toEqual({ Authorization: 'Bearer A1' });
    expect(calls.at(-1)!.init.body).toBe(form);
    expect(svc.refreshes()).toBe(1);
  });
});

describe('formatFetchError', () => {
  const at = 'https://svc.test/api/v1/x';
  it.each([
    ['a text', 'boom', 'Network error: boom (https://svc.test/api/v1/x)'],
    ['a plain object', { a: 1 }, 'Network error: {"a":1} (https://svc.test/api/v1/x)'],
    ['a number', 5, 'Network error: 5 (https://svc.test/api/v1/x)'],
  ])('formats %s', (_case, failure, expected) => {
    expect(formatFetchError(failure, at).message).toBe(expected);
  });

  it('adds the raw own properties of an error object', () => {
    const err = Object.assign(new Error('refused'), { code: 'ECONNREFUSED' });
    const message = formatFetchError(err, at).message;
    expect(message.startsWith('Network error: refused | raw={')).toBe(true);
    expect(message).toContain('"code":"ECONNREFUSED"');
    expect(message).toContain('"stack"');
    expect(message.endsWith(` (${at})`)).toBe(true);
  });

  it('uses the name of an error without message or properties', () => {
    const err = new TypeError();
    delete (err as { stack?: string }).stack;
    expect(formatFetchError(err, at).message).toBe(`Network error: TypeError (${at})`);
  });

  it('survives properties that cannot be written as JSON', () => {
    const err = new Error('loop') as Error & { self?: unknown };
    err.self = err;
    const log = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    expect(formatFetchError(err, at).message).toBe(`Network error: loop (${at})`);
    expect(log.mock.calls[0][0]).toBe('[ApiClient] formatFetchError JSON stringify failed:');
  });
});

describe('requests for one account', () => {
  it.each([
    ['the tokens of that account', 'acct-a', true],
    ['the tokens of another account', 'acct-b', false],
    ['tokens of no known account', null, false],
  ])('are sent only with %s', async (_case, owner, sent) => {
    const { client, calls } = setup(() => json(200, { code: 200, data: { ok: 1 } }));
    await client.setTokens('A1', 'R1', owner ?? undefined);
    const result = await client.post('/tasks', {}, { asAccount: 'acct-a' }).catch((e: Error) => e);
    expect(calls).toHaveLength(sent ? 1 : 0);
    if (!sent) expect(result).toMatchObject({ name: 'AccountChangedError' });
  });

  it('a renewal keeps the owner; the repeat after it checks the owner again', async () => {
    let first = true;
    const { client, calls } = setup((url) => {
      if (url.endsWith('/auth/refresh')) return json(200, { code: 200, data: { accessToken: 'A2', refreshToken: 'R2' } });
      if (first) {
        first = false;
        return json(401, { code: 401, message: 'expired' });
      }
      return json(200, { code: 200, data: null });
    });
    await client.setTokens('A1', 'R1', 'acct-a');
    await client.patch('/tasks/1', {}, { asAccount: 'acct-a' });
    expect(await client.getTokenOwner()).toBe('acct-a');
    expect(headersOf(calls[2].init).Authorization).toBe('Bearer A2');

    // Another account signs in while the renewal runs: the repeat is not sent.
    let signIn: () => void = () => undefined;
    const held = setup((url) => {
      if (url.endsWith('/auth/refresh')) {
        signIn();
        return json(200, { code: 200, data: { accessToken: 'A3', refreshToken: 'R3' } });
      }
      return json(401, { code: 401, message: 'expired' });
    });
    await held.client.setTokens('A1', 'R1', 'acct-a');
    signIn = () => void held.client.setTokens('B1', 'RB', 'acct-b');
    await expect(held.client.patch('/tasks/1', {}, { asAccount: 'acct-a' })).rejects.toMatchObject({ name: 'AccountChangedError' });
    expect(held.calls.filter((c) => c.url.endsWith('/tasks/1'))).toHaveLength(1);
  });

  it('clearing the tokens forgets their owner', async () => {
    const { client } = setup(() => json(200, { code: 200, data: null }));
    await client.setTokens('A1', 'R1', 'acct-a');
    await client.clearTokens();
    expect(await client.getTokenOwner()).toBeNull();
  });
});

describe('a refused session', () => {
  it('ends only if no other account signed in meanwhile', async () => {
    let signIn: () => Promise<void> = async () => undefined;
    const { client, onAuthError } = setup(async (url) => {
      if (url.endsWith('/auth/refresh')) {
        await signIn();
        return json(401, { code: 401, message: '无效' });
      }
      return json(401, { code: 401, message: '未登录' });
    });
    await client.setTokens('guest-nocreds', 'local-renewstub', 'device');
    signIn = () => client.setTokens('B1', 'RB', 'acct-b');
    await expect(client.get('/notifications')).rejects.toMatchObject({ status: 401 });
    expect(onAuthError).not.toHaveBeenCalled();
    expect([await client.getAccessToken(), await client.getTokenOwner()]).toEqual(['B1', 'acct-b']);

    signIn = async () => undefined;
    await expect(client.get('/notifications')).rejects.toMatchObject({ status: 401 });
    expect(onAuthError).toHaveBeenCalledOnce();
    expect(await client.getAccessToken()).toBeNull();
  });
});

describe('a request sent early', () => {
  /** A service that answers each request with its number and the token it carried. */
  function counting() {
    let n = 0;
    return setup((url, init) => {
      if (url.endsWith('/auth/refresh')) return json(200, { code: 200, data: { accessToken: 'A2', refreshToken: 'R2' } });
      n++;
      const auth = headersOf(init).Authorization ?? null;
      if (auth === 'Bearer expired') return json(401, { code: 401, message: 'expired' });
      return json(200, { code: 200, data: { n, auth } });
    });
  }
  const sent = (calls: { url: string; init: RequestInit }[]) =>
    calls.map((c) => `${c.url.replace(`${BASE}/api/v1`, '')} ${headersOf(c.init).Authorization ?? '-'}`);

  it('goes out at once and is taken by the next GET of its path, once', async () => {
    const { client, calls } = counting();
    await client.setTokens('A1', 'R1');
    client.sendEarly('/users/me');
    await vi.waitFor(() => expect(calls).toHaveLength(1));
    await expect(client.get('/tasks')).resolves.toEqual({ n: 2, auth: 'Bearer A1' });
    await expect(client.get('/users/me')).resolves.toEqual({ n: 1, auth: 'Bearer A1' });
    await expect(client.get('/users/me')).resolves.toEqual({ n: 3, auth: 'Bearer A1' });
    expect(sent(calls)).toEqual(['/users/me Bearer A1', '/tasks Bearer A1', '/users/me Bearer A1']);
    expect(headersOf(calls[0].init)).toEqual(headersOf(calls[2].init));
  });

  it.each([
    ['the token changed meanwhile', async (c: ApiClient) => c.setTokens('B1', 'RB'), ['/users/me Bearer A1', '/users/me Bearer B1'], 'Bearer B1'],
    ['the tokens were cleared meanwhile', async (c: ApiClient) => c.clearTokens(), ['/users/me Bearer A1', '/users/me -'], null],
  ])('is dropped when %s: the GET goes out afresh', async (_case, change, expected, auth) => {
    const { client, calls } = counting();
    await client.setTokens('A1', 'R1');
    client.sendEarly('/users/me');
    await change(client);
    await expect(client.get('/users/me')).resolves.toEqual({ n: 2, auth });
    expect(sent(calls)).toEqual(expected);
  });

  it('sends nothing without a token', async () => {
    const { client, calls } = counting();
    client.sendEarly('/users/me');
    await expect(client.get('/users/me')).resolves.toEqual({ n: 1, auth: null });
    expect(sent(calls)).toEqual(['/users/me -']);
  });

  it('an early 401 is renewed and repeated like any answer', async () => {
    const { client, calls, onAuthError } = counting();
    await client.setTokens('expired', 'R1');
    client.sendEarly('/users/me');
    await expect(client.get('/users/me')).resolves.toEqual({ n: 2, auth: 'Bearer A2' });
    expect(sent(calls)).toEqual(['/users/me Bearer expired', '/auth/refresh -', '/users/me Bearer A2']);
    expect(onAuthError).not.toHaveBeenCalled();
  });

  it('an early transport failure fails the GET as a network error, once', async () => {
    let fail = true;
    const { client, calls } = setup(() => {
      if (fail) throw 'connect refused';
      return json(200, { code: 200, data: 'back' });
    });
    await client.setTokens('A1', 'R1');
    client.sendEarly('/users/me');
    await expect(client.get('/users/me')).rejects.toThrow(`Network error: connect refused (${BASE}/api/v1/users/me)`);
    fail = false;
    await expect(client.get('/users/me')).resolves.toBe('back');
    expect(calls).toHaveLength(2);
  });
});
