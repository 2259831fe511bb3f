// Starts a WeChat sign-in in the system browser. The result comes back by the
// deep link (handled by the shell) or as a code the user pastes.
import { authApi } from '../api/authApi';
import { SERVICE_ORIGIN } from '../config';
import { beginWechatAttempt, withWechatState } from './wechatState';

/** Where WeChat sends the browser back: the service's return page. */
export const WECHAT_REDIRECT_URI = `${SERVICE_ORIGIN}/?_dc=1`;

export async function openWechatAuthorization(): Promise<void> {
  const answer = await authApi.getWechatAuthUrl(WECHAT_REDIRECT_URI, 'open');
  const url = answer?.url;
  if (typeof url !== 'string' || !/^https?:\/\//i.test(url)) throw new Error('微信登录失败');
  // Every attempt carries a state of ours, so the returning link is accepted.
  const address = withWechatState(url, beginWechatAttempt());
  const bridge = typeof window !== 'undefined' ? window.electronAPI : undefined;
  if (bridge?.openExternalUrl) {
    await bridge.openExternalUrl(address);
  } else {
    window.open(address, '_blank', 'noopener,noreferrer');
  }
}
