// The search field and importance selector shared by the board and the
// calendar; both write the task store's filters.
import type { Importance } from '../model/types';
import { IMPORTANCE_FILTER_LABELS } from '../model/types';
import { useTaskStore } from '../store/taskStore';

export function TaskFilters({ searchTestId, searchWidth = 'w-56' }: { searchTestId: string; searchWidth?: string }) {
  const searchQuery = useTaskStore((s) => s.searchQuery);
  const priorityFilter = useTaskStore((s) => s.priorityFilter);
  return (
    <>
      <div className="relative">
        <input
          type="text"
          data-testid={searchTestId}
          value={searchQuery}
          onChange={(e) => useTaskStore.getState().setSearchQuery(e.target.value)}
          placeholder="搜索任务..."
          className={`h-9 ${searchWidth} pl-3 pr-8 rounded-lg border border-slate-200 dark:border-slate-600 bg-white dark:bg-slate-800 text-sm outline-none focus:ring-2 focus:ring-primary-500/20`}
        />
        {searchQuery && (
          <button
            type="button"
            aria-label="清除搜索"
            onClick={() => useTaskStore.getState().setSearchQuery('')}
            className="absolute right-2 top-1/2 -translate-y-1/2 text-slate-400 hover:text-slate-600 text-xs"
          >
            ✕
          </button>
        )}
      </div>
      <select
        aria-label="重要度筛选"
        data-testid="priority-filter"
        value={priorityFilter ?? ''}
        onChange={(e) => useTaskStore.getState().setPriorityFilter((e.target.value || null) as Importance | null)}
        className="h-9 px-2 rounded-lg border border-slate-200 dark:border-slate-600 bg-white dark:bg-slate-800 text-sm text-slate-700 dark:text-slate-200 dark:[color-scheme:dark]"
      >
        <option value="">全部重要度</option>
        {(['high', 'medium', 'low'] as const).map((v) => (
          <option key={v} value={v}>
            {IMPORTANCE_FILTER_LABELS[v]}
          </option>
        ))}
      </select>
    </>
  );
}
