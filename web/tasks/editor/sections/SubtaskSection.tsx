// Subtasks of the edited task: count and progress, tick, open, add. Each
// action reaches the store (and the service) at once, not at saving.
import { useState } from 'react';
import { parseDate } from '../../model/time';
import type { Task } from '../../model/types';
import { useTaskStore } from '../../store/taskStore';
import { messageOf } from './useCurrent';

export interface SubtaskSectionProps {
  task: Task;
  subtasks: Task[];
  /** The editor's error bar: a text, or null to clear it. */
  onError(message: string | null): void;
}

const dueDay = (value: string | null) => parseDate(value)?.toLocaleDateString('zh-CN', { month: 'numeric', day: 'numeric' }) ?? '';

export function SubtaskSection({ task, subtasks, onError }: SubtaskSectionProps) {
  const [entry, setEntry] = useState('');
  const [adding, setAdding] = useState(false);
  const done = subtasks.filter((t) => t.taskState === 'done').length;
  const percent = subtasks.length ? Math.round((done / subtasks.length) * 100) : 0;

  const toggle = (sub: Task) => {
    useTaskStore
      .getState()
      .updateTask(sub.id, { taskState: sub.taskState === 'done' ? 'todo' : 'done' })
      .catch((failure: unknown) => onError(messageOf(failure, '更新任务失败')));
  };

  const add = async () => {
    const title = entry.trim();
    if (!title || adding) return;
    setAdding(true);
    try {
      await useTaskStore.getState().addTask({
        title,
        description: null,
        importance: 'medium',
        dueDate: task.dueDate,
        listId: task.listId,
        tags: [],
        taskState: 'todo',
        isPinned: false,
        order: subtasks.length,
        parentId: task.id,
      });
      setEntry('');
      onError(null);
    } catch (failure) {
      onError(messageOf(failure, '创建子任务失败'));
    } finally {
      setAdding(false);
    }
  };

  return (
    <section data-testid="subtask-section" className="space-y-2">
      <div className="flex items-center gap-3 text-sm">
        <h3 className="font-medium text-slate-700 dark:text-slate-200">子任务 ({subtasks.length})</h3>
        {subtasks.length > 0 && (
          <>
            <span className="text-xs text-slate-500">
              {done}/{subtasks.length} 完成
            </span>
            <div className="flex-1 h-1 rounded-full bg-slate-200 dark:bg-slate-700 overflow-hidden">
              <div data-testid="subtask-progress" className="h-full bg-green-500" style={{ width: `${percent}%` }} />
            </div>
          </>
        )}
      </div>
      {subtasks.length > 0 && (
        <ul className="space-y-1">
          {subtasks.map((sub) => {
            const isDone = sub.taskState === 'done';
            return (
              <li key={sub.id} data-testid="subtask-row" data-task-id={sub.id} className="flex items-center gap-2 text-sm">
                <input
                  type="checkbox"
                  checked={isDone}
                  onChange={() => toggle(sub)}
                  aria-label={`完成 ${sub.title}`}
                  className="w-4 h-4 accent-green-500"
                />
                <button
                  type="button"
                  title="点击查看子任务详情"
                  onClick={() => useTaskStore.getState().setSelectedTask(sub.id)}
                  className={`flex-1 min-w-0 text-left truncate hover:text-primary-600 ${isDone ? 'line-through text-slate-400' : 'text-slate-700 dark:text-slate-200'}`}
                >
                  {sub.title}
                </button>
                {sub.dueDate && <span className="text-xs text-slate-400">{dueDay(sub.dueDate)}</span>}
                {!isDone && sub.progress > 0 && <span className="text-xs text-slate-400">{sub.progress}%</span>}
              </li>
            );
          })}
        </ul>
      )}
      {task.taskState !== 'done' && (
        <div className="flex gap-2">
          <input
            value={entry}
            onChange={(e) => setEntry(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter' && !e.nativeEvent.isComposing) {
                e.preventDefault();
                void add();
              }
            }}
            placeholder="添加子任务..."
            className="flex-1 h-8 px-2 text-sm rounded-lg border border-slate-200 dark:border-slate-600 bg-white dark:bg-slate-800 outline-none focus:border-primary-500"
          />
          <button
            type="button"
            onClick={() => void add()}
            disabled={adding}
            className="h-8 px-3 text-sm rounded-lg bg-slate-100 dark:bg-slate-700 hover:bg-slate-200 disabled:opacity-50"
          >
            添加
          </button>
        </div>
      )}
    </section>
  );
}
