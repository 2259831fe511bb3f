import { Link, useLocation } from 'react-router-dom';
import { useAuthStore } from '../foundation/auth/authStore';
import { classNames } from '../foundation/ui/classNames';
import { NotificationCenter } from './features';

export interface NavItemData {
  path: string;
  icon: string;
  label: string;
}

export const NAV_ITEMS: NavItemData[] = [
  { path: '/', icon: '📝', label: '任务看板' },
  { path: '/calendar', icon: '📅', label: '日历' },
  { path: '/pomodoro', icon: '⏱️', label: '番茄钟' },
];

export const NAV_FOOTER_ITEMS: NavItemData[] = [
  { path: '/trash', icon: '🗑️', label: '回收站' },
  { path: '/settings', icon: '⚙️', label: '设置' },
];

export const ADMIN_NAV_ITEM: NavItemData = { path: '/admin', icon: '🛡️', label: '运营后台' };

export function isNavItemActive(itemPath: string, pathname: string): boolean {
  return pathname === itemPath || (itemPath !== '/' && pathname.startsWith(itemPath));
}

const EMOJI_FONT = { fontFamily: "'Noto Color Emoji', 'Apple Color Emoji', 'Segoe UI Emoji', sans-serif" };

export function NavItem({ item, accent = 'primary' }: { item: NavItemData; accent?: 'primary' | 'red' }) {
  const { pathname } = useLocation();
  const active = isNavItemActive(item.path, pathname);
  return (
    <Link
      to={item.path}
      title={item.label}
      aria-label={item.label}
      aria-current={active ? 'page' : undefined}
      className={classNames(
        'group relative flex items-center justify-center h-11 w-12 mx-2 rounded-xl text-xl transition-colors',
        active
          ? accent === 'red'
            ? 'bg-red-50 text-red-500 dark:bg-red-900/20'
            : 'bg-primary-50 text-primary-500 dark:bg-slate-800'
          : 'text-slate-500 hover:bg-slate-100 dark:text-slate-400 dark:hover:bg-slate-800',
      )}
    >
      <span aria-hidden="true" style={EMOJI_FONT}>
        {item.icon}
      </span>
      <span
        aria-hidden="true"
        className="pointer-events-none absolute left-full ml-2 z-50 whitespace-nowrap rounded-md bg-slate-800 px-2 py-1 text-xs text-white opacity-0 group-hover:opacity-100 transition-opacity"
      >
        {item.label}
      </span>
    </Link>
  );
}

export function Sidebar() {
  const isAdmin = useAuthStore((s) => s.user?.role === 'ADMIN');
  return (
    <nav
      aria-label="主导航"
      className="w-16 shrink-0 flex flex-col items-center gap-1 py-4 border-r border-slate-200 dark:border-slate-800 bg-white dark:bg-slate-900"
    >
      <div className="flex flex-col items-center mb-3" title="岚笺 Quillet">
        <img
          src="/quillet_logo_m.png"
          alt="Quillet"
          width={40}
          height={40}
          loading="lazy"
          className="w-10 h-10 rounded-xl"
          onError={(event) => {
            event.currentTarget.style.display = 'none';
          }}
        />
        <span className="mt-1 text-xs font-bold">
          <span className="text-[#F97316]">岚</span>
          <span className="text-[#0F172A] dark:text-slate-100">笺</span>
        </span>
      </div>
      <NotificationCenter />
      {NAV_ITEMS.map((item) => (
        <NavItem key={item.path} item={item} />
      ))}
      <div className="w-8 h-px my-2 bg-slate-200 dark:bg-slate-700" />
      {NAV_FOOTER_ITEMS.map((item) => (
        <NavItem key={item.path} item={item} />
      ))}
      <div className="flex-1" />
      {isAdmin && <NavItem item={ADMIN_NAV_ITEM} accent="red" />}
    </nav>
  );
}
