// The operator console: header, tab bar and the chosen tab's view.
import { useEffect, useState } from 'react';
import { useNavigate } from 'react-router-dom';
import { useAuthStore } from '../foundation/auth/authStore';
import { AdminLegalTab } from './AdminLegalTab';
import { AdminProvidersTab } from './AdminProvidersTab';
import { AdminStatsTab } from './AdminStatsTab';
import { AdminUsersTab } from './AdminUsersTab';
import { TabBar } from './parts';

export type AdminTabKey = 'dashboard' | 'users' | 'legal' | 'ai';

export const ADMIN_TABS: readonly { key: AdminTabKey; label: string }[] = [
  { key: 'dashboard', label: '数据概览' },
  { key: 'users', label: '用户管理' },
  { key: 'legal', label: '隐私文件' },
  { key: 'ai', label: 'AI 模型' },
];

const VIEWS: Record<AdminTabKey, () => JSX.Element> = {
  dashboard: AdminStatsTab,
  users: AdminUsersTab,
  legal: AdminLegalTab,
  ai: AdminProvidersTab,
};

export function AdminPage() {
  const navigate = useNavigate();
  const user = useAuthStore((s) => s.user);
  const logout = useAuthStore((s) => s.logout);
  const [tab, setTab] = useState<AdminTabKey>('dashboard');
  const isAdmin = user?.role === 'ADMIN';

  useEffect(() => {
    if (!isAdmin) navigate('/', { replace: true });
  }, [isAdmin, navigate]);

  if (!isAdmin) return null;
  const View = VIEWS[tab];

  const signOut = async () => {
    await logout();
    navigate('/', { replace: true });
  };

  return (
    <div data-testid="admin-page" className="flex-1 min-h-0 flex flex-col bg-slate-50 dark:bg-slate-950">
      <header className="shrink-0 bg-white dark:bg-slate-900 border-b border-slate-200 dark:border-slate-800">
        <div className="flex items-center justify-between gap-4 px-6 h-14">
          <div className="flex items-center gap-3 min-w-0">
            <h1 className="text-lg font-bold text-slate-800 dark:text-slate-100 whitespace-nowrap">Quillet 运营后台</h1>
            {user.email && (
              <span className="min-w-0 truncate px-2.5 py-0.5 rounded-full text-xs bg-slate-100 text-slate-600 dark:bg-slate-800 dark:text-slate-300">
                {user.email}
              </span>
            )}
          </div>
          <button
            type="button"
            onClick={signOut}
            className="shrink-0 text-sm text-slate-500 hover:text-red-500 dark:text-slate-400 transition-colors"
          >
            退出登录
          </button>
        </div>
        <div className="px-6">
          <TabBar tabs={ADMIN_TABS} current={tab} onChange={setTab} label="运营后台" />
        </div>
      </header>
      <main className="flex-1 min-h-0 overflow-y-auto">
        <div className="max-w-6xl mx-auto px-6 py-6">
          {/* Keyed by tab: a view is dropped when left and loads afresh when shown. */}
          <View key={tab} />
        </div>
      </main>
    </div>
  );
}
