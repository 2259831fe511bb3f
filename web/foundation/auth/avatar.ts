import { SERVICE_ORIGIN } from '../config';
import type { User } from '../api/types';

/** Makes a service path (for example /uploads/x.jpg) an absolute address; other avatars pass unchanged. */
export function resolveAvatarUrl(avatar: string | null | undefined): string | null {
  if (avatar === undefined || avatar === null) return null;
  if (avatar === '') return avatar;
  if (/^(https?:|data:)/.test(avatar)) return avatar;
  if (!avatar.includes('/') && !avatar.includes('.')) return avatar;
  return `${SERVICE_ORIGIN}${avatar.startsWith('/') ? '' : '/'}${avatar}`;
}

export function normalizeUser<T extends User | null | undefined>(user: T): T {
  if (!user) return user;
  return { ...user, avatar: resolveAvatarUrl(user.avatar) };
}
