// The trash (route "/trash"): deleted tasks, restored or deleted for good.
import { useEffect, useState } from 'react';
import { ConfirmDialog } from '../../foundation/ui/ConfirmDialog';
import { parseDate } from '../model/time';
import type { Task } from '../model/types';
import { useTaskStore } from '../store/taskStore';

export const UNKNOWN_TIME = '未知时间';

/** The question asked before a task is deleted for good. */
export function purgeQuestion(title: string): string {
  return `确定彻底删除「${title}」吗？删除后无法恢复。`;
}

/** "删除于 " and the time in the Chinese locale's full date and time, or 未知时间. */
export function deletedAtText(deletedAt: string | null | undefined): string {
  const d = parseDate(deletedAt ?? null);
  return `删除于 ${d ? d.toLocaleString('zh-CN') : UNKNOWN_TIME}`;
}

function TrashItem({ task }: { task: Task }) {
  const store = useTaskStore.getState;
  const [asking, setAsking] = useState(false);
  return (
    <li data-testid="trash-item" data-task-id={task.id} className="flex items-center gap-4 px-4 py-3 rounded-xl bg-white dark:bg-slate-800 border border-slate-200 dark:border-slate-700">
      <div className="flex-1 min-w-0">
        <p className="truncate text-sm font-medium text-slate-800 dark:text-slate-100" title={task.title}>
          {task.title}
        </p>
        <p className="text-xs text-slate-400 mt-0.5">{deletedAtText(task.deletedAt)}</p>
      </div>
      <button
        type="button"
        onClick={() => void store().restoreTask(task.id)}
        className="h-8 px-3 rounded-lg text-sm text-primary-600 hover:bg-primary-50 dark:hover:bg-slate-700"
      >
        恢复
      </button>
      <button
        type="button"
        onClick={() => setAsking(true)}
        className="h-8 px-3 rounded-lg text-sm text-red-500 hover:bg-red-50 dark:hover:bg-red-900/20"
      >
        彻底删除
      </button>
      <ConfirmDialog
        isOpen={asking}
        title="彻底删除任务"
        message={purgeQuestion(task.title)}
        confirmText="彻底删除"
        onCancel={() => setAsking(false)}
        onConfirm={() => {
          setAsking(false);
          void store().permanentDeleteTask(task.id);
        }}
      />
    </li>
  );
}

export function TrashPage() {
  const trashed = useTaskStore((s) => s.trashedTasks);

  useEffect(() => {
    void useTaskStore.getState().loadTrash();
  }, []);

  return (
    <div data-testid="trash-page" className="flex flex-col min-h-full max-w-3xl w-full mx-auto">
      <h1 className="text-2xl font-bold text-slate-800 dark:text-slate-100">回收站</h1>
      <p className="mt-1 text-sm text-slate-500">已删除的任务永久保留，可随时恢复</p>
      {trashed.length === 0 ? (
        <div className="flex-1 flex flex-col items-center justify-center gap-2 py-24 text-slate-400">
          <span className="text-4xl" aria-hidden="true">
            🗑️
          </span>
          <p>回收站是空的</p>
        </div>
      ) : (
        <ul className="mt-6 flex flex-col gap-2">
          {trashed.map((task) => (
            <TrashItem key={task.id} task={task} />
          ))}
        </ul>
      )}
    </div>
  );
}
