// The tasks the edited task depends on: listed from the service, added and
// removed at once. Failures show under the section.
import { useCallback, useEffect, useState } from 'react';
import { taskApi } from '../../api/taskApi';
import type { Task, TaskDependency } from '../../model/types';
import { TASK_STATE_BADGE_LABELS } from '../../model/types';
import { afterShown } from './afterShown';
import { messageOf, useCurrent } from './useCurrent';

export const TASK_STATE_LABELS = TASK_STATE_BADGE_LABELS as Record<string, string>;

export const TASK_STATE_BADGE_CLASSES: Record<string, string> = {
  backlog: 'bg-slate-100 text-slate-600 dark:bg-slate-700 dark:text-slate-300',
  todo: 'bg-blue-100 text-blue-700 dark:bg-blue-900/30 dark:text-blue-300',
  in_progress: 'bg-amber-100 text-amber-700 dark:bg-amber-900/30 dark:text-amber-300',
  blocked: 'bg-red-100 text-red-700 dark:bg-red-900/30 dark:text-red-300',
  review: 'bg-purple-100 text-purple-700 dark:bg-purple-900/30 dark:text-purple-300',
  done: 'bg-green-100 text-green-700 dark:bg-green-900/30 dark:text-green-300',
  cancelled: 'bg-gray-100 text-gray-500 dark:bg-gray-700 dark:text-gray-400',
};

export interface DependencyPickerProps {
  taskId: string;
  tasks: Task[];
}

const isDependency = (d: unknown): d is TaskDependency =>
  !!d && typeof d === 'object' && typeof (d as TaskDependency).id === 'string' && typeof (d as TaskDependency).dependsOnId === 'string';

/** Open tasks other than the task itself and those it depends on already, whose title holds the text. */
export function dependencyCandidates(tasks: Task[], taskId: string, dependencies: TaskDependency[], search: string): Task[] {
  const needle = search.trim().toLowerCase();
  if (!needle) return [];
  const taken = new Set(dependencies.map((d) => d.dependsOnId));
  return tasks.filter(
    (t) =>
      t.id !== taskId &&
      t.taskState !== 'done' &&
      t.taskState !== 'cancelled' &&
      !taken.has(t.id) &&
      (t.title ?? '').toLowerCase().includes(needle),
  );
}

export function DependencyPicker({ taskId, tasks }: DependencyPickerProps) {
  const [dependencies, setDependencies] = useState<TaskDependency[]>([]);
  const [search, setSearch] = useState('');
  const [selected, setSelected] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [loading, setLoading] = useState(!!taskId);
  const current = useCurrent(taskId);

  // Another task: what was shown of the last one goes in this same render.
  const [shownFor, setShownFor] = useState(taskId);
  if (shownFor !== taskId) {
    setShownFor(taskId);
    setDependencies([]);
    setSearch('');
    setSelected(null);
    setError(null);
    setLoading(!!taskId);
  }

  const load = useCallback(
    async (id: string) => {
      setLoading(true);
      try {
        const answer = await taskApi.getDependencies(id);
        if (current.current !== id) return;
        setDependencies(Array.isArray(answer) ? answer.filter(isDependency) : []);
        setError(null);
      } catch {
        if (current.current === id) setError('加载依赖失败');
      } finally {
        if (current.current === id) setLoading(false);
      }
    },
    [current],
  );

  // No task (a form drawn ahead of its task): nothing to load. Asked for
  // once the form is on screen.
  useEffect(() => (taskId ? afterShown(() => void load(taskId)) : undefined), [taskId, load]);

  const remove = async (dep: TaskDependency) => {
    const id = taskId;
    try {
      await taskApi.removeDependency(id, dep.id);
    } catch {
      if (current.current === id) setError('移除依赖失败');
      return;
    }
    await load(id);
  };

  const add = async () => {
    const id = taskId;
    if (!selected) return;
    try {
      await taskApi.addDependency(id, selected);
    } catch (failure) {
      if (current.current === id) setError(messageOf(failure, '添加依赖失败'));
      return;
    }
    if (current.current !== id) return;
    setSelected(null);
    setSearch('');
    await load(id);
  };

  const candidates = dependencyCandidates(tasks, taskId, dependencies, search);

  return (
    <div data-testid="dependency-picker" className="space-y-2">
      {dependencies.length > 0 && (
        <ul className="space-y-1">
          {dependencies.map((dep) => {
            const state = String(dep.dependsOn?.taskState ?? '');
            return (
              <li key={dep.id} data-testid="dependency-row" className="flex items-center gap-2 text-sm">
                <span className="flex-1 min-w-0 truncate">{String(dep.dependsOn?.title ?? '')}</span>
                <span className={`px-2 py-0.5 rounded-full text-xs ${TASK_STATE_BADGE_CLASSES[state] ?? TASK_STATE_BADGE_CLASSES.backlog}`}>
                  {TASK_STATE_LABELS[state] ?? state}
                </span>
                <button
                  type="button"
                  aria-label={`移除依赖 ${String(dep.dependsOn?.title ?? '')}`}
                  onClick={() => void remove(dep)}
                  className="text-slate-400 hover:text-red-500"
                >
                  ✕
                </button>
              </li>
            );
          })}
        </ul>
      )}
      {loading && dependencies.length === 0 && <p className="text-xs text-slate-400">加载中...</p>}
      <div className="flex gap-2">
        <input
          value={search}
          onChange={(e) => {
            setSearch(e.target.value);
            setSelected(null);
          }}
          placeholder="搜索任务..."
          className="flex-1 h-9 px-3 text-sm rounded-lg border border-slate-200 dark:border-slate-600 bg-white dark:bg-slate-800 outline-none focus:border-primary-500"
        />
        <button
          type="button"
          onClick={() => void add()}
          disabled={!selected}
          className="h-9 px-3 text-sm rounded-lg bg-slate-100 dark:bg-slate-700 hover:bg-slate-200 disabled:opacity-50"
        >
          添加
        </button>
      </div>
      {search.trim() !== '' && (
        <ul data-testid="dependency-candidates" className="max-h-40 overflow-y-auto rounded-lg border border-slate-200 dark:border-slate-600 text-sm">
          {candidates.length === 0 ? (
            <li className="px-3 py-2 text-slate-400">无匹配任务</li>
          ) : (
            candidates.map((t) => (
              <li key={t.id}>
                <button
                  type="button"
                  onClick={() => {
                    setSelected(t.id);
                    setSearch(t.title);
                  }}
                  className={`w-full text-left px-3 py-1.5 truncate hover:bg-slate-50 dark:hover:bg-slate-700 ${selected === t.id ? 'bg-primary-50 text-primary-700 dark:bg-primary-900/30' : ''}`}
                >
                  {t.title}
                </button>
              </li>
            ))
          )}
        </ul>
      )}
      {error && (
        <p role="alert" className="text-xs text-red-500">
          {error}
        </p>
      )}
    </div>
  );
}
