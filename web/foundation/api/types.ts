// Records the sign-in and user endpoints exchange with the service.

export type UserRole = 'GUEST' | 'ADMIN' | (string & {});

export interface User {
  id: string;
  role: UserRole;
  deviceId?: string;
  nickname?: string | null;
  avatar?: string | null;
  email?: string | null;
  hasPassword?: boolean;
}

export interface Session {
  id: string;
  deviceName: string;
  lastUsedAt: string;
}

export interface LoginResponse {
  accessToken: string;
  refreshToken: string;
  user: User;
}

export interface TokenPair {
  accessToken: string;
  refreshToken: string;
}
