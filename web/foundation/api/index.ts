export * from './client';
export { authApi, createAuthApi } from './authApi';
export type { AuthApi, SessionsPage } from './authApi';
export { userApi, createUserApi } from './userApi';
export type { UserApi } from './userApi';
export type { User, UserRole, Session, LoginResponse, TokenPair } from './types';
