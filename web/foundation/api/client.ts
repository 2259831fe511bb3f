// The one REST client of the page: envelope check, bearer token, single-flight renewal.
import { SERVICE_ORIGIN } from '../config';
import { createStorage, type AsyncStorage } from '../storage';
import { ApiError, formatFetchError } from './errors';

export { ApiError, formatFetchError, isApiError, trackError, installErrorHandlers } from './errors';

export const API_PREFIX = '/api/v1';
export const ACCESS_TOKEN_KEY = 'quillet_access_token';
export const REFRESH_TOKEN_KEY = 'quillet_refresh_token';
/** The id of the account the stored tokens belong to. */
export const TOKEN_OWNER_KEY = 'quillet_token_owner';
export const SESSION_EXPIRED_MESSAGE = '登录已过期，请重新登录';
export const AUTH_ERROR_EVENT = 'quillet:auth-error';

/** Percent-encodes one path segment (an id put into a request path). */
export function pathSegment(value: string | number): string {
  return encodeURIComponent(String(value));
}

const DOT_SEGMENT = /^(\.|%2e){1,2}$/i;

/**
 * A path with a "." or ".." segment (an id such as ".."), which the URL
 * parser would drop or climb even when percent-encoded, is refused.
 */
function checkPath(path: string): void {
  const segments = path.split(/[?#]/, 1)[0].split('/');
  const dot = segments.find((segment) => DOT_SEGMENT.test(segment));
  if (dot !== undefined) throw new Error(`无效的标识：${dot}`);
}

/** Tagged template for request paths: every interpolated value is one encoded segment. */
export function apiPath(strings: TemplateStringsArray, ...values: (string | number)[]): string {
  let out = strings[0];
  values.forEach((value, i) => {
    out += pathSegment(value) + strings[i + 1];
  });
  return out;
}

export interface Envelope<T = unknown> {
  code: number;
  message?: string;
  data?: T;
}

export interface RequestOptions {
  skipAuth?: boolean;
  /** Sent as the Idempotency-Key header: the service applies a create with the same key once. */
  idempotencyKey?: string;
  /**
   * Sends only with tokens of this account: when the stored tokens belong to
   * another account (or to none known), the request is not sent and fails
   * with `AccountChangedError`.
   */
  asAccount?: string;
  /** Called with the headers of the answer when it is a success. */
  onHeaders?: (headers: Headers) => void;
}

/** A request meant for one account found the tokens of another; nothing was sent. */
export class AccountChangedError extends Error {
  constructor() {
    super('账户已切换，请求未发送');
    this.name = 'AccountChangedError';
  }
}

export function isAccountChanged(error: unknown): boolean {
  return error instanceof Error && error.name === 'AccountChangedError';
}

export type Transport = (input: string, init: RequestInit) => Promise<Response>;

export interface ApiClientOptions {
  baseURL: string;
  tokenStorage: AsyncStorage;
  onAuthError?: () => void;
  /** Defaults to the global fetch, looked up at every send. */
  transport?: Transport;
  /** Defaults to the web view's online flag. */
  isOffline?: () => boolean;
}

// A renewal the service refused (or could not attempt): the session is over.
class RenewalRefused extends Error {}

// Failures that came from the transport itself, whatever their wording.
const transportFailures = new WeakSet<object>();

function markTransport(error: unknown): unknown {
  if (typeof error === 'object' && error !== null) transportFailures.add(error);
  return error;
}

const NETWORK_WORDS = ['Network error', 'Failed to fetch', 'connection'];

/** Whether a failure came from the transport (the service not reached), not from the service. */
export function isNetworkFailure(error: unknown): boolean {
  if (typeof error === 'object' && error !== null && transportFailures.has(error)) return true;
  if (!(error instanceof Error) || !error.message) return false;
  return NETWORK_WORDS.some((word) => error.message.includes(word));
}

/** The envelope's message when it is a text to show, else the generic one. */
function messageText(message: unknown, fallback: string): string {
  return typeof message === 'string' && message ? message : fallback;
}

function codeOf(envelope: Partial<Envelope>): number | undefined {
  return typeof envelope.code === 'number' ? envelope.code : undefined;
}

function envelopeOf(json: unknown): Partial<Envelope> {
  return typeof json === 'object' && json !== null ? (json as Partial<Envelope>) : {};
}

// Longest token sent; the service's are far shorter.
const MAX_TOKEN_LENGTH = 4096;

/** A token that can go into a header as it is: printable ASCII, not empty, not huge. */
export function isUsableToken(token: unknown): token is string {
  return typeof token === 'string' && token.length > 0 && token.length <= MAX_TOKEN_LENGTH && /^[\x21-\x7e]+$/.test(token);
}

function requestHeaders(token: string | null): Record<string, string> {
  const headers: Record<string, string> = { 'Content-Type': 'application/json' };
  if (token) headers.Authorization = `Bearer ${token}`;
  return headers;
}

export class ApiClient {
  readonly baseURL: string;
  private readonly tokens: AsyncStorage;
  private readonly onAuthError: () => void;
  private readonly transport: Transport;
  private readonly isOffline: () => boolean;
  private refreshingPromise: Promise<void> | null = null;
  private early: { address: string; sent: Promise<{ token: string; answer: Promise<Response> } | null> } | null = null;

  constructor(options: ApiClientOptions) {
    this.baseURL = options.baseURL;
    this.tokens = options.tokenStorage;
    this.onAuthError = options.onAuthError ?? (() => undefined);
    this.transport = options.transport ?? ((input, init) => globalThis.fetch(input, init));
    this.isOffline =
      options.isOffline ?? (() => typeof navigator !== 'undefined' && navigator.onLine === false);
  }

  /** The stored access token; a damaged one (unreadable, malformed, huge) counts as none, so it is renewed. */
  async getAccessToken(): Promise<string | null> {
    const token = await this.tokens.getItem<unknown>(ACCESS_TOKEN_KEY);
    return isUsableToken(token) ? token : null;
  }

  async getRefreshToken(): Promise<string | null> {
    const token = await this.tokens.getItem<unknown>(REFRESH_TOKEN_KEY);
    return isUsableToken(token) ? token : null;
  }

  async getTokenOwner(): Promise<string | null> {
    const owner = await this.tokens.getItem<unknown>(TOKEN_OWNER_KEY);
    return typeof owner === 'string' && owner ? owner : null;
  }

  /**
   * Stores a token pair; `owner`, when given, names the account it belongs to
   * (a renewal leaves the owner as it is). The entries are written in one go.
   */
  async setTokens(accessToken: string, refreshToken: string, owner?: string): Promise<void> {
    await Promise.all([
      this.tokens.setItem(ACCESS_TOKEN_KEY, accessToken),
      this.tokens.setItem(REFRESH_TOKEN_KEY, refreshToken),
      owner === undefined ? undefined : this.tokens.setItem(TOKEN_OWNER_KEY, owner),
    ]);
  }

  /** Records the owner of the tokens already stored (learnt from the service). */
  async setTokenOwner(owner: string): Promise<void> {
    await this.tokens.setItem(TOKEN_OWNER_KEY, owner);
  }

  async clearTokens(): Promise<void> {
    await Promise.all([
      this.tokens.removeItem(ACCESS_TOKEN_KEY),
      this.tokens.removeItem(REFRESH_TOKEN_KEY),
      this.tokens.removeItem(TOKEN_OWNER_KEY),
    ]);
  }

  /** The token and its owner, read together. */
  private async session(): Promise<{ token: string | null; owner: string | null }> {
    const [token, owner] = await Promise.all([this.getAccessToken(), this.getTokenOwner()]);
    return { token, owner };
  }

  /**
   * Sends a GET of `path` now, with the stored access token, ahead of the
   * caller that needs it: the next `get` of that path takes this answer when
   * the token is still the same, and sends afresh otherwise. Nothing is sent
   * without a token.
   */
  sendEarly(path: string): void {
    checkPath(path);
    const address = this.baseURL + API_PREFIX + path;
    const sent = this.getAccessToken().then((token) => {
      if (!token) return null;
      const answer = this.transport(address, { method: 'GET', headers: requestHeaders(token) }).then(async (response) => {
        // Read now, so the caller does not wait on the transport for the
        // body; a body that fails fails the caller's read as it would have.
        await response
          .clone()
          .arrayBuffer()
          .catch(() => undefined);
        return response;
      });
      answer.catch(() => undefined);
      return { token, answer };
    });
    sent.catch(() => undefined);
    this.early = { address, sent };
  }

  /** The early answer for this request, taken once; another token drops it. */
  private async takeEarly(method: string, address: string, token: string | null, body: unknown): Promise<Response | null> {
    const early = this.early;
    if (!early || early.address !== address) return null;
    this.early = null;
    const sent = await early.sent.catch(() => null);
    return sent && method === 'GET' && body === undefined && token === sent.token ? sent.answer : null;
  }

  get<T = unknown>(path: string, options?: RequestOptions): Promise<T> {
    return this.request<T>('GET', path, undefined, options);
  }

  post<T = unknown>(path: string, body?: unknown, options?: RequestOptions): Promise<T> {
    return this.request<T>('POST', path, body, options);
  }

  patch<T = unknown>(path: string, body?: unknown, options?: RequestOptions): Promise<T> {
    return this.request<T>('PATCH', path, body, options);
  }

  put<T = unknown>(path: string, body?: unknown, options?: RequestOptions): Promise<T> {
    return this.request<T>('PUT', path, body, options);
  }

  del<T = unknown>(path: string, options?: RequestOptions): Promise<T> {
    return this.request<T>('DELETE', path, undefined, options);
  }

  async request<T = unknown>(method: string, path: string, body?: unknown, options: RequestOptions = {}): Promise<T> {
    checkPath(path);
    const address = this.baseURL + API_PREFIX + path;
    const skipAuth = options.skipAuth === true;
    let last: Response | undefined;

    const send = async (): Promise<{ response: Response; token: string | null }> => {
      let token: string | null = null;
      if (!skipAuth) {
        const current = await this.session();
        if (options.asAccount !== undefined && current.owner !== options.asAccount) throw new AccountChangedError();
        token = current.token;
      }
      const headers = requestHeaders(token);
      if (options.idempotencyKey) headers['Idempotency-Key'] = options.idempotencyKey;
      const init: RequestInit = { method, headers };
      if (body !== undefined) init.body = JSON.stringify(body);
      try {
        last = await ((await this.takeEarly(method, address, token, body)) ?? this.transport(address, init));
        return { response: last, token };
      } catch (error) {
        throw formatFetchError(error, address);
      }
    };

    const first = await send();
    let data: T;
    if (first.response.status !== 401 || skipAuth) {
      data = await this.parseResponse<T>(first.response);
    } else if (this.isOffline()) {
      throw formatFetchError(new Error('Offline, cannot refresh token'), address);
    } else {
      data = await this.renewAndRepeat<T>(address, first.token, async () => (await send()).response);
    }
    if (last) options.onHeaders?.(last.headers);
    return data;
  }

  async upload<T = unknown>(path: string, formData: FormData): Promise<T> {
    checkPath(path);
    const address = this.baseURL + API_PREFIX + path;

    const send = async (): Promise<{ response: Response; token: string | null }> => {
      const headers: Record<string, string> = {};
      const token = await this.getAccessToken();
      if (token) headers.Authorization = `Bearer ${token}`;
      try {
        return { response: await this.transport(address, { method: 'POST', headers, body: formData }), token };
      } catch (error) {
        throw formatFetchError(error, address);
      }
    };

    const first = await send();
    if (first.response.status !== 401) return this.parseResponse<T>(first.response);
    return this.renewAndRepeat<T>(address, first.token, async () => (await send()).response);
  }

  /** Single-flight renewal: concurrent callers share one /auth/refresh. */
  refreshAccessToken(): Promise<void> {
    if (this.refreshingPromise) return this.refreshingPromise;
    const promise = this.doRefresh().finally(() => {
      if (this.refreshingPromise === promise) this.refreshingPromise = null;
    });
    this.refreshingPromise = promise;
    return promise;
  }

  private async renewAndRepeat<T>(
    address: string,
    usedToken: string | null,
    resend: () => Promise<Response>,
  ): Promise<T> {
    const owner = await this.getTokenOwner();
    // The refused session is over; an account signed in meanwhile stays.
    const end = async (): Promise<never> => {
      if ((await this.getTokenOwner()) !== owner) throw new ApiError(SESSION_EXPIRED_MESSAGE, 401, 401);
      return this.endSession();
    };
    try {
      // Another request (or window) may have renewed since this one was sent.
      const current = await this.getAccessToken();
      // Sent before there was any session (a window still signing in as a
      // guest): there is no session to end, and none to wipe.
      if (!current && usedToken === null && !(await this.getRefreshToken())) {
        throw new ApiError(SESSION_EXPIRED_MESSAGE, 401, 401);
      }
      if (!current || current === usedToken) await this.refreshAccessToken();
    } catch (error) {
      if (error instanceof RenewalRefused) return end();
      if (isNetworkFailure(error)) throw formatFetchError(error, address);
      throw error;
    }

    const response = await resend();
    // Only a second 401 means the renewed session is refused too.
    if (response.status === 401) return end();
    return this.parseResponse<T>(response);
  }

  private async endSession(): Promise<never> {
    await this.clearTokens();
    this.onAuthError();
    throw new ApiError(SESSION_EXPIRED_MESSAGE, 401, 401);
  }

  private async parseResponse<T>(response: Response): Promise<T> {
    const json: unknown = await response.json();
    const envelope = envelopeOf(json);
    if (!response.ok || envelope.code !== 200) {
      throw new ApiError(messageText(envelope.message, '请求失败'), codeOf(envelope), response.status);
    }
    return envelope.data as T;
  }

  private async doRefresh(): Promise<void> {
    const refreshToken = await this.getRefreshToken();
    if (!refreshToken) throw new RenewalRefused('No refresh token');

    let response: Response;
    try {
      response = await this.transport(this.baseURL + API_PREFIX + '/auth/refresh', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ refreshToken }),
      });
    } catch (error) {
      throw markTransport(error);
    }

    const serverFault = response.status >= 500;
    let envelope: Partial<Envelope<{ accessToken?: unknown; refreshToken?: unknown }>>;
    try {
      envelope = envelopeOf(await response.json()) as typeof envelope;
    } catch {
      if (serverFault) throw new ApiError('刷新失败', undefined, response.status);
      throw new RenewalRefused('刷新失败');
    }
    if (serverFault) throw new ApiError(messageText(envelope.message, '刷新失败'), codeOf(envelope), response.status);

    const data = envelope.data;
    if (
      !response.ok ||
      envelope.code !== 200 ||
      typeof data?.accessToken !== 'string' ||
      typeof data?.refreshToken !== 'string'
    ) {
      throw new RenewalRefused(messageText(envelope.message, '刷新失败'));
    }
    // A sign-out or sign-in (here or in another window) during the renewal wins.
    const current = await this.getRefreshToken();
    if (current === refreshToken) await this.setTokens(data.accessToken, data.refreshToken);
    else if (!current) throw new RenewalRefused('Signed out during renewal');
  }
}

export const api = new ApiClient({
  baseURL: SERVICE_ORIGIN,
  tokenStorage: createStorage('web'),
  onAuthError: () => {
    if (typeof window !== 'undefined') window.dispatchEvent(new CustomEvent(AUTH_ERROR_EVENT));
  },
});
