// WeChat sign-in results arrive as com.quillet.app://auth?code=...&state=...
import { consumeWechatState } from '../foundation/auth/wechatState';
import { useAuthStore } from '../foundation/auth/authStore';
import { toast } from '../foundation/ui/toastStore';

export const DEEP_LINK_SCHEME = 'com.quillet.app:';

export interface AuthDeepLink {
  code: string | null;
  state: string | null;
}

/** Parses an auth deep link; anything else (another scheme or host, bad text) is null. */
export function parseAuthDeepLink(url: string): AuthDeepLink | null {
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return null;
  }
  if (parsed.protocol.toLowerCase() !== DEEP_LINK_SCHEME) return null;
  if (parsed.hostname.toLowerCase() !== 'auth') return null;
  if (parsed.pathname !== '' && parsed.pathname !== '/') return null;
  return { code: parsed.searchParams.get('code') || null, state: parsed.searchParams.get('state') };
}

function redactParams(text: string, mark: string): string {
  if (!text) return '';
  const params = new URLSearchParams(text.slice(1));
  for (const key of [...params.keys()]) {
    if (key.toLowerCase() === 'code') params.set(key, '***');
  }
  return mark + params.toString();
}

/**
 * The link as it may be logged: read as the parser reads it (so "%63ode" is
 * "code"), with every code value replaced by ***.
 */
export function redactDeepLink(url: string): string {
  let parsed: URL;
  try {
    parsed = new URL(String(url));
  } catch {
    return '[unreadable link]';
  }
  const base = parsed.href.slice(0, parsed.href.length - parsed.search.length - parsed.hash.length);
  return base + redactParams(parsed.search, '?') + redactParams(parsed.hash, '#');
}

export interface DeepLinkContext {
  focusMainWindow: () => Promise<unknown> | undefined;
  closeLogin: () => void;
  loadFromApi: () => Promise<void>;
}

export async function handleDeepLinkUrls(urls: unknown, ctx: DeepLinkContext): Promise<void> {
  if (!Array.isArray(urls)) return;
  for (const url of urls) {
    if (typeof url !== 'string') continue;
    console.log('[DeepLink] received:', redactDeepLink(url));
    const link = parseAuthDeepLink(url);
    if (!link) continue;
    if (!link.code) {
      console.warn('[DeepLink] auth url missing code:', redactDeepLink(url));
      continue;
    }
    if (!consumeWechatState(link.state)) {
      console.warn('[DeepLink] auth url ignored: no matching sign-in attempt');
      continue;
    }
    try {
      try {
        await ctx.focusMainWindow();
      } catch {
        /* the main window may be gone */
      }
      ctx.closeLogin();
      toast.success('微信授权成功，正在登录...');
      await useAuthStore.getState().wechatLogin(link.code, 'open');
      await ctx.loadFromApi();
      toast.success('登录成功');
    } catch (error) {
      toast.error(error instanceof Error && error.message ? error.message : '微信登录失败');
      console.error('[DeepLink] wechat login failed:', error);
    }
  }
}
