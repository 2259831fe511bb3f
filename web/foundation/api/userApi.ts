import { api as defaultClient, type ApiClient } from './client';
import type { User } from './types';

export function createUserApi(client: ApiClient) {
  return {
    me: () => client.get<User>('/users/me'),
    /** Sends `me` ahead of its caller (see `sendEarly`). */
    sendMeEarly: () => client.sendEarly('/users/me'),
    update: (patch: { nickname?: string; avatar?: string }) => client.patch<Partial<User>>('/users/me', patch),
    uploadAvatar: (formData: FormData) => client.upload<{ avatarUrl: string }>('/users/me/avatar', formData),
  };
}

export type UserApi = ReturnType<typeof createUserApi>;

export const userApi: UserApi = createUserApi(defaultClient);
