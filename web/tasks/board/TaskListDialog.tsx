// The column dialogs: all overdue, open or done tasks of one column, with their own filters.
import { useId, useMemo, useState } from 'react';
import { FocusTrap } from '../../foundation/ui/FocusTrap';
import { useKeydown } from '../../foundation/ui/useKeydown';
import type { Importance, Task, TaskList } from '../model/types';
import { matchesSearch } from '../buckets/buckets';
import { BoardCard, type CardContext } from './KanbanColumn';

export interface TaskListDialogProps {
  title: string;
  subtitle: string;
  emptyText: string;
  tasks: Task[];
  lists: TaskList[];
  showOverdue: boolean;
  cards: CardContext;
  onClose(): void;
}

export function TaskListDialog({ title, subtitle, emptyText, tasks, lists, showOverdue, cards, onClose }: TaskListDialogProps) {
  const titleId = useId();
  const [query, setQuery] = useState('');
  const [importance, setImportance] = useState<Importance | ''>('');
  const [listId, setListId] = useState('');
  useKeydown('Escape', () => onClose());

  const shown = useMemo(
    () =>
      tasks.filter(
        (t) => matchesSearch(t, query) && (!importance || t.importance === importance) && (!listId || t.listId === listId),
      ),
    [tasks, query, importance, listId],
  );

  return (
    <div role="dialog" aria-modal="true" aria-labelledby={titleId} className="fixed inset-0 z-50 flex items-center justify-center bg-black/40 backdrop-blur-sm">
      <FocusTrap className="contents">
        <div className="w-full max-w-2xl max-h-[80vh] mx-4 flex flex-col bg-white dark:bg-slate-800 rounded-2xl shadow-2xl">
          <div className="flex items-start justify-between px-6 pt-5 pb-3">
            <div>
              <h2 id={titleId} className="text-lg font-semibold text-slate-800 dark:text-slate-100">
                {title}
              </h2>
              <p className="text-xs text-slate-500 dark:text-slate-400 mt-0.5">{subtitle}</p>
            </div>
            <button type="button" aria-label="关闭" onClick={onClose} className="w-8 h-8 rounded-lg text-slate-400 hover:text-slate-600 dark:hover:text-slate-200 hover:bg-slate-100 dark:hover:bg-slate-700">
              ✕
            </button>
          </div>
          <div className="flex flex-wrap gap-2 px-6 pb-3">
            <input
              type="search"
              value={query}
              onChange={(e) => setQuery(e.target.value)}
              placeholder="搜索任务或标签..."
              className="flex-1 min-w-[160px] h-9 px-3 rounded-lg border border-slate-200 dark:border-slate-600 bg-white dark:bg-slate-900 text-sm text-slate-800 dark:text-slate-100 outline-none focus:ring-2 focus:ring-primary-500/20"
            />
            <select
              aria-label="重要度"
              value={importance}
              onChange={(e) => setImportance(e.target.value as Importance | '')}
              className="h-9 px-2 rounded-lg border border-slate-200 dark:border-slate-600 bg-white dark:bg-slate-900 text-sm text-slate-800 dark:text-slate-100 dark:[color-scheme:dark]"
            >
              <option value="">全部重要度</option>
              <option value="high">高</option>
              <option value="medium">中</option>
              <option value="low">低</option>
            </select>
            <select
              aria-label="清单"
              value={listId}
              onChange={(e) => setListId(e.target.value)}
              className="h-9 px-2 rounded-lg border border-slate-200 dark:border-slate-600 bg-white dark:bg-slate-900 text-sm text-slate-800 dark:text-slate-100 dark:[color-scheme:dark]"
            >
              <option value="">全部清单</option>
              {lists.map((l) => (
                <option key={l.id} value={l.id}>
                  {l.name}
                </option>
              ))}
            </select>
          </div>
          <div className="flex-1 overflow-y-auto px-6 pb-6 space-y-2">
            {shown.length === 0 ? (
              <p className="py-10 text-center text-sm text-slate-400">{emptyText}</p>
            ) : (
              shown.map((t) => (
                <BoardCard key={t.id} task={t} cards={cards} overdue={showOverdue} draggable={false} />
              ))
            )}
          </div>
        </div>
      </FocusTrap>
    </div>
  );
}
