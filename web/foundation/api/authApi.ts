import { api as defaultClient, apiPath, type ApiClient } from './client';
import type { LoginResponse, Session, TokenPair } from './types';

const noAuth = { skipAuth: true } as const;

export interface SessionsPage {
  sessions: Session[];
  currentSessionId?: string | null;
}

export function createAuthApi(client: ApiClient) {
  return {
    guest: (deviceId: string) => client.post<LoginResponse>('/auth/guest', { deviceId }, noAuth),
    sendEmailCode: (email: string) =>
      client.post<{ sent: boolean; cooldown: number }>('/auth/email/send-code', { email }, noAuth),
    emailLogin: (email: string, code: string, deviceId: string) =>
      client.post<LoginResponse>('/auth/email/login', { email, code, deviceId }, noAuth),
    passwordLogin: (email: string, password: string, deviceId: string) =>
      client.post<LoginResponse>('/auth/email/login-password', { email, password, deviceId }, noAuth),
    checkEmailHasPassword: (email: string) =>
      client.get<{ hasPassword: boolean }>(`/auth/email/has-password?email=${encodeURIComponent(email)}`, noAuth),
    setPassword: (email: string, code: string, password: string) =>
      client.post('/auth/password/set', { email, code, password }, noAuth),
    changePassword: (oldPassword: string, newPassword: string) =>
      client.post('/auth/password/change', { oldPassword, newPassword }),
    resetPassword: (email: string, code: string, newPassword: string) =>
      client.post('/auth/password/reset', { email, code, newPassword }, noAuth),
    getSessions: (options: { limit?: number; offset?: number } = {}) => {
      let query = `?limit=${encodeURIComponent(String(options.limit ?? 100))}`;
      if (options.offset) query += `&offset=${encodeURIComponent(String(options.offset))}`;
      return client.get<SessionsPage>(`/auth/sessions${query}`);
    },
    revokeSession: (id: string) => client.del(apiPath`/auth/sessions/${id}`),
    revokeOtherSessions: () => client.del('/auth/sessions/others'),
    bindEmail: (email: string, code: string, deviceId: string) =>
      client.post('/auth/bind/email', { email, code, deviceId }),
    wechat: (code: string, deviceId: string, type?: string) =>
      client.post<LoginResponse>('/auth/wechat', { code, deviceId, type }, noAuth),
    getWechatAuthUrl: (redirectUri: string, type?: string) => {
      let query = `?redirectUri=${encodeURIComponent(redirectUri)}`;
      if (type) query += `&type=${encodeURIComponent(type)}`;
      return client.get<{ url: string; appId: string }>(`/auth/wechat/auth-url${query}`, noAuth);
    },
    /** Ends this device's session at the service (named by its refresh token). */
    logout: (refreshToken: string | null) =>
      client.post<{ count: number }>('/auth/logout', refreshToken ? { refreshToken } : {}, noAuth),
    refresh: (refreshToken: string) => client.post<TokenPair>('/auth/refresh', { refreshToken }, noAuth),
  };
}

export type AuthApi = ReturnType<typeof createAuthApi>;

export const authApi: AuthApi = createAuthApi(defaultClient);
