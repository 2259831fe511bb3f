// Usage figures of the service.
import { useEffect, useState } from 'react';
import { adminApi, type AdminStats } from './adminApi';

const CARDS: { key: keyof AdminStats; label: string; tone: string }[] = [
  { key: 'totalUsers', label: '总用户数', tone: 'text-blue-600 dark:text-blue-400' },
  { key: 'todayNewUsers', label: '今日新增', tone: 'text-green-600 dark:text-green-400' },
  { key: 'todayActiveUsers', label: '今日活跃', tone: 'text-amber-500 dark:text-amber-400' },
];

export function AdminStatsTab() {
  const [stats, setStats] = useState<AdminStats | null>(null);
  const [loading, setLoading] = useState(true);

  useEffect(() => {
    let live = true;
    adminApi
      .stats()
      .then((data) => live && setStats(data ?? null))
      .catch((error) => console.error('[AdminPage] load stats failed:', error))
      .finally(() => live && setLoading(false));
    return () => {
      live = false;
    };
  }, []);

  if (loading) return <p className="py-10 text-center text-sm text-slate-400">加载中...</p>;
  if (!stats) return <p className="py-10 text-center text-sm text-red-500">加载失败</p>;
  return (
    <div className="grid grid-cols-1 sm:grid-cols-3 gap-4">
      {CARDS.map((card) => (
        <div
          key={card.key}
          data-testid={`stat-${card.key}`}
          className="bg-white dark:bg-slate-900 rounded-xl border border-slate-200 dark:border-slate-800 shadow-sm p-5"
        >
          <div className="text-sm text-slate-500 dark:text-slate-400">{card.label}</div>
          <div data-testid="stat-value" className={`mt-2 text-3xl font-bold tabular-nums ${card.tone}`}>
            {String(stats[card.key] ?? 0)}
          </div>
        </div>
      ))}
    </div>
  );
}
