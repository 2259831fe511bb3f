// One task on the board.
import { memo, useEffect, useState, type DragEvent } from 'react';
import type { Task } from '../model/types';
import { IMPORTANCE_COLORS, IMPORTANCE_LABELS } from '../model/types';
import { parseDate } from '../model/time';
import { countdownText, formatTimeRange } from './format';

export interface SubtaskCount {
  done: number;
  total: number;
}

export interface TaskCardHandlers {
  onOpen(task: Task): void;
  onToggle(task: Task): void;
  onTogglePin(task: Task): void;
  onDelete(task: Task): void;
  onDragStart?(task: Task, event: DragEvent<HTMLDivElement>): void;
  onDragEnd?(): void;
}

export interface TaskCardProps extends TaskCardHandlers {
  task: Task;
  overdueDays?: number | null;
  subtasks?: SubtaskCount;
  /** The bridge is present: pinning is offered. */
  canPin: boolean;
  isStuck: boolean;
  draggable?: boolean;
}

const COUNTDOWN_INTERVAL_MS = 60_000;

// Cards off screen are neither laid out nor painted until they come near.
const CARD_STYLE = { contentVisibility: 'auto', containIntrinsicSize: 'auto 88px' } as const;

export function countdownTarget(task: Task): Date | null {
  if (!task.countdownEnabled || task.taskState === 'done') return null;
  return parseDate(task.countdownType === 'start' ? task.startDate : task.dueDate);
}

export function useCountdown(target: Date | null): string | null {
  const [now, setNow] = useState(() => new Date());
  const time = target ? target.getTime() : null;
  useEffect(() => {
    if (time === null) return;
    // A new target is counted from the current time; a clock read just now
    // (at mount) is kept, which spares every card a second render.
    setNow((prev) => (Date.now() - prev.getTime() < 1000 ? prev : new Date()));
    const timer = setInterval(() => setNow(new Date()), COUNTDOWN_INTERVAL_MS);
    return () => clearInterval(timer);
  }, [time]);
  return time === null ? null : countdownText(new Date(time), now);
}

export function CountdownBadge({ task }: { task: Task }) {
  const text = useCountdown(countdownTarget(task));
  if (!text) return null;
  const late = text.startsWith('超期');
  return (
    <span
      data-testid="countdown-badge"
      className={`px-1.5 py-0.5 rounded text-[10px] font-medium whitespace-nowrap ${
        late ? 'bg-red-50 text-red-600' : 'bg-amber-50 text-amber-600'
      }`}
    >
      {text}
    </span>
  );
}

function PinIcon({ filled }: { filled: boolean }) {
  return (
    <svg viewBox="0 0 24 24" className="w-3.5 h-3.5" fill={filled ? 'currentColor' : 'none'} stroke="currentColor" strokeWidth={2} aria-hidden="true">
      <path d="M16 3l5 5-3 1-4 4 1 5-2 2-4-4-5 5-1-1 5-5-4-4 2-2 5 1 4-4z" strokeLinejoin="round" />
    </svg>
  );
}

function TaskCardView({
  task,
  overdueDays,
  subtasks,
  canPin,
  isStuck,
  draggable = true,
  onOpen,
  onToggle,
  onTogglePin,
  onDelete,
  onDragStart,
  onDragEnd,
}: TaskCardProps) {
  const done = task.taskState === 'done';
  const recurring = !!task.recurrenceRule;
  const color = IMPORTANCE_COLORS[task.importance] ?? IMPORTANCE_COLORS.medium;
  const label = IMPORTANCE_LABELS[task.importance] ?? IMPORTANCE_LABELS.medium;
  const timeText = task.startDate || task.dueDate ? formatTimeRange(task.startDate, task.dueDate) : '';
  const tags = Array.isArray(task.tags) ? task.tags : [];
  const showProgress = (task.progress ?? 0) > 0 || (task.checklist?.length ?? 0) > 0;
  const showOverdue = overdueDays !== undefined && overdueDays !== null && overdueDays > 0;
  const canDrag = draggable && !done;
  // The hover buttons exist only while the pointer or the focus is on the card,
  // which keeps long columns light.
  const [active, setActive] = useState(false);

  return (
    <div
      data-testid="task-card"
      data-task-id={task.id}
      data-card-id={task.id}
      role="button"
      tabIndex={0}
      aria-label={task.title}
      draggable={canDrag}
      onDragStart={canDrag && onDragStart ? (e) => onDragStart(task, e) : undefined}
      onDragEnd={onDragEnd}
      onClick={() => onOpen(task)}
      onMouseEnter={() => setActive(true)}
      onMouseLeave={() => setActive(false)}
      onFocus={() => setActive(true)}
      onBlur={(e) => {
        if (!e.currentTarget.contains(e.relatedTarget as Node | null)) setActive(false);
      }}
      onKeyDown={(e) => {
        if (e.target === e.currentTarget && (e.key === 'Enter' || e.key === ' ')) {
          e.preventDefault();
          onOpen(task);
        }
      }}
      style={CARD_STYLE}
      className={`group relative flex rounded-xl bg-white dark:bg-slate-800 border border-slate-200 dark:border-slate-700 shadow-sm hover:shadow-md transition-shadow cursor-pointer select-none overflow-hidden ${
        done ? 'opacity-50' : ''
      } ${canDrag ? 'cursor-grab' : ''}`}
    >
      <div className="w-1 shrink-0" style={{ backgroundColor: color }} />
      {task.parentId && <div className="w-px shrink-0 ml-0.5 opacity-50" style={{ backgroundColor: color }} />}
      <div className="flex-1 min-w-0 p-3">
        {(showOverdue || (subtasks && subtasks.total > 0)) && (
          <div className="absolute top-2 right-2 flex items-center gap-1">
            {subtasks && subtasks.total > 0 && (
              <span className="px-1.5 py-0.5 rounded text-[10px] bg-slate-100 text-slate-500" title="子任务">
                {subtasks.done}/{subtasks.total}
              </span>
            )}
            {showOverdue && (
              <span className="px-1.5 py-0.5 rounded text-[10px] font-medium bg-red-100 text-red-600">逾期{overdueDays}天</span>
            )}
          </div>
        )}

        <div className="flex items-center gap-2 pr-12">
          {recurring ? (
            <span title="重复任务" className="shrink-0 text-sm" aria-label="重复任务">
              🔄
            </span>
          ) : (
            <button
              type="button"
              role="checkbox"
              aria-checked={done}
              aria-label={done ? '标记为未完成' : '标记为完成'}
              onClick={(e) => {
                e.stopPropagation();
                onToggle(task);
              }}
              className={`shrink-0 w-4 h-4 rounded border-2 flex items-center justify-center ${
                done ? 'bg-green-500 border-green-500 text-white' : 'border-slate-300 hover:border-slate-400'
              }`}
            >
              {done && (
                <svg viewBox="0 0 24 24" className="w-3 h-3" fill="none" stroke="currentColor" strokeWidth={3} aria-hidden="true">
                  <path d="M5 13l4 4L19 7" />
                </svg>
              )}
            </button>
          )}
          <span
            data-testid="task-title"
            className={`truncate text-sm font-medium ${done ? 'text-slate-400 line-through' : 'text-slate-800 dark:text-slate-100'}`}
          >
            {task.title}
          </span>
        </div>

        <div className="mt-2 flex flex-wrap items-center gap-1.5 text-xs text-slate-500">
          {timeText && (
            <span className="inline-flex items-center gap-1 whitespace-nowrap" data-testid="task-time">
              <svg viewBox="0 0 24 24" className="w-3 h-3" fill="none" stroke="currentColor" strokeWidth={2} aria-hidden="true">
                <circle cx="12" cy="12" r="9" />
                <path d="M12 7v5l3 2" />
              </svg>
              {timeText}
            </span>
          )}
          {task.countdownEnabled && !done && <CountdownBadge task={task} />}
          <span
            className="px-1.5 py-0.5 rounded text-[10px] font-medium"
            style={{ color, backgroundColor: `${color}15` }}
            aria-label={`优先级：${label}`}
          >
            {label}
          </span>
          {tags.slice(0, 2).map((tag) => (
            <span key={tag} className="px-1.5 py-0.5 rounded text-[10px] bg-slate-100 dark:bg-slate-700 text-slate-500">
              {tag}
            </span>
          ))}
          {tags.length > 2 && <span className="text-[10px] text-slate-400">+{tags.length - 2}</span>}
        </div>

        {!recurring && active && (
          <div data-testid="card-actions" className="absolute bottom-2 right-2 flex items-center gap-1">
            {canPin && (
              <button
                type="button"
                title={isStuck ? '从桌面撕下' : '贴到桌面'}
                aria-label={isStuck ? '从桌面撕下' : '贴到桌面'}
                aria-pressed={isStuck}
                onClick={(e) => {
                  e.stopPropagation();
                  onTogglePin(task);
                }}
                className={`w-6 h-6 rounded-md flex items-center justify-center hover:bg-slate-100 dark:hover:bg-slate-700 ${
                  isStuck ? 'text-amber-500' : 'text-slate-400'
                }`}
              >
                <PinIcon filled={isStuck} />
              </button>
            )}
            <button
              type="button"
              title="删除任务"
              aria-label="删除任务"
              onClick={(e) => {
                e.stopPropagation();
                onDelete(task);
              }}
              className="w-6 h-6 rounded-md flex items-center justify-center text-slate-400 hover:text-red-500 hover:bg-red-50"
            >
              <svg viewBox="0 0 24 24" className="w-3.5 h-3.5" fill="none" stroke="currentColor" strokeWidth={2} aria-hidden="true">
                <path d="M4 7h16M10 11v6M14 11v6M6 7l1 13h10l1-13M9 7V4h6v3" />
              </svg>
            </button>
          </div>
        )}

        {showProgress && (
          <div className="mt-2">
            <div className="flex items-center justify-between text-[10px] text-slate-400">
              <span>进度</span>
              <span>{task.progress ?? 0}%</span>
            </div>
            <div className="mt-1 h-1 rounded-full bg-slate-100 dark:bg-slate-700 overflow-hidden">
              <div className="h-full rounded-full" style={{ width: `${Math.max(0, Math.min(100, task.progress ?? 0))}%`, backgroundColor: color }} />
            </div>
          </div>
        )}
      </div>
    </div>
  );
}

export const TaskCard = memo(TaskCardView);
