// Who uses this window: a guest, a signed-in user or an administrator.
import { create } from 'zustand';
import { persist } from 'zustand/middleware';
import { api, AUTH_ERROR_EVENT, isApiError, isNetworkFailure } from '../api/client';
import { authApi } from '../api/authApi';
import { userApi } from '../api/userApi';
import type { LoginResponse, Session, User } from '../api/types';
import { getDeviceId, mergeSavedFields, persistedOptions } from '../storage';
import { normalizeUser, resolveAvatarUrl } from './avatar';
import { isPasswordHintSkipped, skipPasswordHint } from './passwordHint';
import { endSessionAtService, runSignOutHooks } from './signOut';
import { keepGuestSession } from './guestSession';

export const AUTH_STORE_KEY = 'quillet-auth-web';
export const OFFLINE_GUEST_ACCESS_TOKEN = 'guest-nocreds';
export const OFFLINE_GUEST_REFRESH_TOKEN = 'local-renewstub';

export interface AuthState {
  user: User | null;
  isLoading: boolean;
  error: string | null;
  sessions: Session[];
  currentSessionId: string | null;
  showPasswordBanner: boolean;

  init(): Promise<void>;
  guestLogin(): Promise<void>;
  sendEmailCode(email: string): Promise<{ sent: boolean; cooldown: number }>;
  emailLogin(email: string, code: string): Promise<void>;
  passwordLogin(email: string, password: string): Promise<void>;
  wechatLogin(code: string, type?: string): Promise<void>;
  setPassword(email: string, code: string, password: string): Promise<void>;
  changePassword(oldPassword: string, newPassword: string): Promise<void>;
  resetPassword(email: string, code: string, newPassword: string): Promise<void>;
  checkEmailHasPassword(email: string): Promise<boolean>;
  updateProfile(patch: { nickname?: string; avatar?: string }): Promise<void>;
  logout(): Promise<void>;
  clearError(): void;
  dismissPasswordBanner(): void;
  loadSessions(): Promise<void>;
  revokeSession(id: string): Promise<void>;
  revokeOtherSessions(): Promise<void>;
}

export const SIGNED_OUT_STATE = {
  user: null,
  error: null,
  sessions: [] as Session[],
  currentSessionId: null,
  showPasswordBanner: false,
};

function messageOf(error: unknown, fallback: string): string {
  return error instanceof Error && error.message ? error.message : fallback;
}

function isOfflineNow(): boolean {
  return typeof navigator !== 'undefined' && navigator.onLine === false;
}

function isUserRecord(value: unknown): value is User {
  return typeof value === 'object' && value !== null && typeof (value as User).id === 'string';
}

/** Rejects a sign-in answer that lacks its tokens or user. */
function checkLogin(answer: LoginResponse | undefined, fallback: string): LoginResponse {
  if (
    !answer ||
    typeof answer.accessToken !== 'string' ||
    typeof answer.refreshToken !== 'string' ||
    !isUserRecord(answer.user)
  ) {
    throw new Error(fallback);
  }
  return answer;
}

function passwordHintFor(user: User): boolean {
  return !isPasswordHintSkipped() && user.hasPassword === false && !!user.email;
}

/** The client ended the session: the service refused the token and its renewal. */
function isSessionRefused(error: unknown): boolean {
  return isApiError(error) && error.status === 401;
}

/** Sends the session check of `init` ahead, while the page still loads: `init` takes its answer. */
export function beginSessionCheck(): void {
  userApi.sendMeEarly();
}

export const useAuthStore = create<AuthState>()(
  persist(
    (set, get) => {
      const signIn = async (call: () => Promise<LoginResponse>, fallback: string, hint: 'rule' | 'off') => {
        set({ isLoading: true, error: null });
        try {
          const answer = checkLogin(await call(), fallback);
          // A guest signing in leaves its data to the account: what it keeps at
          // the service is read with its own session.
          const before = get().user;
          const guestToken = await api.getAccessToken();
          if (before?.role === 'GUEST' && before.id !== answer.user.id && guestToken !== OFFLINE_GUEST_ACCESS_TOKEN) {
            await keepGuestSession(before.id, guestToken, await api.getRefreshToken());
          }
          await api.setTokens(answer.accessToken, answer.refreshToken, answer.user.id);
          const user = normalizeUser(answer.user);
          set({
            user,
            isLoading: false,
            showPasswordBanner: hint === 'rule' ? passwordHintFor(user) : false,
          });
        } catch (error) {
          set({ isLoading: false, error: messageOf(error, fallback) });
          throw error;
        }
      };

      const guarded = async <T>(call: () => Promise<T>, fallback: string): Promise<T> => {
        set({ isLoading: true, error: null });
        try {
          const result = await call();
          set({ isLoading: false });
          return result;
        } catch (error) {
          set({ isLoading: false, error: messageOf(error, fallback) });
          throw error;
        }
      };

      return {
        ...SIGNED_OUT_STATE,
        isLoading: false,

        async init() {
          let token = await api.getAccessToken();
          if (!token && (await api.getRefreshToken())) {
            // The access token is gone or damaged while the session's refresh token is intact: renew.
            try {
              await api.refreshAccessToken();
              token = await api.getAccessToken();
            } catch (error) {
              if (isOfflineNow() || isNetworkFailure(error)) {
                // Renewed by the first request once the service is back.
                set({ isLoading: false });
                return;
              }
              // The session is over: the person is asked to sign in again.
              await api.clearTokens();
              set({ user: null, isLoading: false });
              window.dispatchEvent(new CustomEvent(AUTH_ERROR_EVENT));
              return;
            }
          }
          if (!token) {
            set({ user: null, isLoading: false });
            return;
          }
          set({ isLoading: true });
          try {
            const user = await userApi.me();
            if (!isUserRecord(user)) throw new Error('用户信息无效');
            // The service answered to this token: it is this user's.
            if ((await api.getTokenOwner()) !== user.id) await api.setTokenOwner(user.id);
            set({ user: normalizeUser(user), isLoading: false });
          } catch (error) {
            if (isSessionRefused(error)) {
              await api.clearTokens();
              set({ user: null, isLoading: false });
            } else {
              // Lost network or a service fault: keep the session and the cached
              // user (tokens stored before their owner was recorded are taken
              // to be the cached user's).
              const cached = get().user;
              if (cached && (await api.getTokenOwner()) === null) await api.setTokenOwner(cached.id);
              set({ isLoading: false });
            }
          }
        },

        async guestLogin() {
          set({ isLoading: true, error: null });
          try {
            const answer = checkLogin(await authApi.guest(getDeviceId()), '登录失败');
            await api.setTokens(answer.accessToken, answer.refreshToken, answer.user.id);
            set({ user: normalizeUser(answer.user), isLoading: false });
          } catch (error) {
            const message = messageOf(error, '登录失败');
            if (isOfflineNow() || ['Network error', 'connection', 'send'].some((w) => message.includes(w))) {
              const deviceId = getDeviceId();
              await api.setTokens(OFFLINE_GUEST_ACCESS_TOKEN, OFFLINE_GUEST_REFRESH_TOKEN, deviceId);
              set({
                user: normalizeUser({ id: deviceId, role: 'GUEST', deviceId, nickname: '游客', avatar: null }),
                isLoading: false,
                error: null,
              });
            } else {
              set({ error: message, isLoading: false });
            }
          }
        },

        async sendEmailCode(email) {
          return authApi.sendEmailCode(email);
        },

        emailLogin: (email, code) => signIn(() => authApi.emailLogin(email, code, getDeviceId()), '登录失败', 'rule'),
        passwordLogin: (email, password) =>
          signIn(() => authApi.passwordLogin(email, password, getDeviceId()), '登录失败', 'off'),
        wechatLogin: (code, type) => signIn(() => authApi.wechat(code, getDeviceId(), type), '微信登录失败', 'rule'),

        async setPassword(email, code, password) {
          await guarded(() => authApi.setPassword(email, code, password), '设置密码失败');
          const user = get().user;
          set({
            user: user && 'hasPassword' in user ? { ...user, hasPassword: true } : user,
            showPasswordBanner: false,
          });
        },

        async changePassword(oldPassword, newPassword) {
          await guarded(() => authApi.changePassword(oldPassword, newPassword), '修改密码失败');
        },

        async resetPassword(email, code, newPassword) {
          await guarded(() => authApi.resetPassword(email, code, newPassword), '重置密码失败');
        },

        async checkEmailHasPassword(email) {
          const answer = await authApi.checkEmailHasPassword(email);
          return answer?.hasPassword === true;
        },

        async updateProfile(patch) {
          try {
            const answer = (await userApi.update(patch)) ?? {};
            const old = get().user;
            if (!old) return;
            set({ user: { ...old, ...answer, avatar: resolveAvatarUrl(answer.avatar ?? old.avatar) } });
          } catch (error) {
            set({ error: messageOf(error, '更新失败') });
            throw error;
          }
        },

        async logout() {
          const refreshToken = await api.getRefreshToken();
          // Every window lets go of the account first, then the tokens go, so
          // nothing is sent for it (or shown of it) once it has signed out.
          await runSignOutHooks(get().user?.id ?? null);
          await api.clearTokens();
          set({ ...SIGNED_OUT_STATE });
          if (refreshToken !== OFFLINE_GUEST_REFRESH_TOKEN) await endSessionAtService(refreshToken);
          window.location.reload();
        },

        clearError() {
          set({ error: null });
        },

        dismissPasswordBanner() {
          skipPasswordHint();
          set({ showPasswordBanner: false });
        },

        async loadSessions() {
          try {
            const answer = await authApi.getSessions();
            set({
              sessions: Array.isArray(answer?.sessions) ? answer.sessions : [],
              currentSessionId: answer?.currentSessionId || null,
            });
          } catch (error) {
            set({ error: messageOf(error, '加载会话失败') });
          }
        },

        async revokeSession(id) {
          try {
            await authApi.revokeSession(id);
            set({ sessions: get().sessions.filter((s) => s.id !== id) });
          } catch (error) {
            set({ error: messageOf(error, '注销会话失败') });
            throw error;
          }
        },

        async revokeOtherSessions() {
          try {
            await authApi.revokeOtherSessions();
            const current = get().currentSessionId;
            set({ sessions: current ? get().sessions.filter((s) => s.id === current) : [] });
          } catch (error) {
            set({ error: messageOf(error, '注销其他会话失败') });
            throw error;
          }
        },
      };
    },
    {
      ...persistedOptions<AuthState, 'user'>(AUTH_STORE_KEY, ['user']),
      merge: (persisted, current) => {
        const merged = mergeSavedFields<AuthState>(['user'])(persisted, current);
        return isUserRecord(merged.user) ? merged : { ...merged, user: null };
      },
    },
  ),
);
