export { useAuthStore, AUTH_STORE_KEY, SIGNED_OUT_STATE, OFFLINE_GUEST_ACCESS_TOKEN, OFFLINE_GUEST_REFRESH_TOKEN } from './authStore';
export type { AuthState } from './authStore';
export { resolveAvatarUrl, normalizeUser } from './avatar';
export { isPasswordHintSkipped, skipPasswordHint, SKIP_PASSWORD_HINT_KEY } from './passwordHint';
export { beginWechatAttempt, consumeWechatState, withWechatState, WECHAT_STATE_KEY } from './wechatState';
export {
  ACCOUNT_RELEASED_EVENT,
  END_SESSION_WAIT_MS,
  endSessionAtService,
  onSignOut,
  runSignOutHooks,
} from './signOut';
export type { AccountReleasedPayload, ReleaseHook } from './signOut';
