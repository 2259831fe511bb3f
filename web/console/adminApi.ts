// Requests of the operator console; every path lies under /api/v1/admin.
import { api, apiPath } from '../foundation/api/client';

export interface AdminStats {
  totalUsers: number;
  todayNewUsers: number;
  todayActiveUsers: number;
}

export interface AdminUserRow {
  id: string;
  nickname?: string | null;
  email?: string | null;
  role: string;
  createdAt: string;
  activeDays: number;
  maxStreak: number;
  taskCreated: number;
  taskCompleted: number;
  pomodoroCount: number;
  deviceCount: number;
  hasPassword: boolean;
}

export interface AdminUsersPage {
  list: AdminUserRow[];
  total: number;
}

export type LegalType = 'privacy' | 'terms';

export interface LegalDocument {
  id: string;
  type: LegalType | (string & {});
  content: string;
  version: string;
  isActive: boolean;
  createdAt: string;
}

export interface ProviderRecord {
  name: string;
  provider: string;
  baseUrl: string;
  apiKey: string;
  model: string;
  temperature?: number;
  maxTokens?: number;
}

/** A provider as the service lists it; `apiKey` is the service's masked form. */
export interface Provider extends Omit<ProviderRecord, 'temperature' | 'maxTokens'> {
  id: string;
  temperature?: number | null;
  maxTokens?: number | null;
  isDefault: boolean;
  isActive: boolean;
}

export const ADMIN_USERS_PAGE_SIZE = 20;

/** GET /admin/users query: page, pageSize and, only for a non-empty search, search. */
export function usersQuery(page: number, search: string): string {
  let query = `/admin/users?page=${page}&pageSize=${ADMIN_USERS_PAGE_SIZE}`;
  if (search.trim() !== '') query += `&search=${encodeURIComponent(search)}`;
  return query;
}

export const adminApi = {
  stats: () => api.get<AdminStats>('/admin/stats'),
  users: (page: number, search: string) => api.get<AdminUsersPage>(usersQuery(page, search)),

  legalList: () => api.get<LegalDocument[]>('/admin/legal'),
  legalCreate: (doc: { type: LegalType; content: string; version: string }) => api.post<LegalDocument>('/admin/legal', doc),
  legalActivate: (id: string) => api.put<LegalDocument>(apiPath`/admin/legal/${id}`, { isActive: true }),
  legalDelete: (id: string) => api.del<unknown>(apiPath`/admin/legal/${id}`),

  providers: (base: string) => api.get<Provider[]>(base),
  providerCreate: (base: string, record: ProviderRecord) => api.post<Provider>(base, record),
  providerUpdate: (base: string, id: string, record: ProviderRecord) => api.put<Provider>(`${base}${apiPath`/${id}`}`, record),
  providerSetActive: (base: string, id: string, isActive: boolean) =>
    api.put<Provider>(`${base}${apiPath`/${id}`}`, { isActive }),
  providerMakeDefault: (base: string, id: string) => api.post<Provider>(`${base}${apiPath`/${id}/default`}`),
};
