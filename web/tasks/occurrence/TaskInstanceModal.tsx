// One occurrence of a recurring task: complete it, skip it, delete the plan or edit it.
import { useId, useState, type ReactNode } from 'react';
import { Button } from '../../foundation/ui/Button';
import { ConfirmDialog } from '../../foundation/ui/ConfirmDialog';
import { FocusTrap } from '../../foundation/ui/FocusTrap';
import { useKeydown } from '../../foundation/ui/useKeydown';
import { taskApi } from '../api/taskApi';
import { frequencyText } from '../board/format';
import { getBaseId, scheduledDateOf } from '../model/occurrence';
import { parseDate } from '../model/time';
import type { Task } from '../model/types';

export interface TaskInstanceModalProps {
  task: Task;
  completed: boolean;
  overdue: boolean;
  onClose: () => void;
  onEditPlan: () => void;
  onComplete: () => void;
  onSkip: () => void;
  onDeletePlan: () => void;
}

export function ruleLabel(freq: string | undefined): string {
  return frequencyText(freq, '重复任务');
}

/** Long month, day, two-digit hour and minute, such as 3月5日 09:00. */
export function formatInstanceDate(value: string | null | undefined): string {
  const d = parseDate(value ?? null);
  if (!d) return '';
  return d.toLocaleString('zh-CN', { month: 'long', day: 'numeric', hour: '2-digit', minute: '2-digit', hour12: false });
}

export function skipConfirmMessage(task: Pick<Task, 'dueDate' | 'startDate'>): string {
  const d = parseDate(scheduledDateOf(task));
  const date = d ? d.toLocaleDateString('zh-CN', { month: 'long', day: 'numeric' }) : '本期';
  return `确定仅删除${date}这一期任务？`;
}

const IMPORTANCE_DOT: Record<string, string> = { high: '#EF4444', medium: '#F97316' };
const IMPORTANCE_TEXT: Record<string, string> = { high: '高', medium: '中' };

type Confirm = 'skip' | 'plan' | null;

export function TaskInstanceModal({ task, completed, overdue, onClose, onEditPlan, onComplete, onSkip, onDeletePlan }: TaskInstanceModalProps) {
  const titleId = useId();
  const [busy, setBusy] = useState(false);
  const [confirm, setConfirm] = useState<Confirm>(null);
  // Escape closes the dialog; while a confirmation is open, only that.
  useKeydown('Escape', () => onClose(), { disabled: confirm !== null });

  const complete = async () => {
    if (completed || busy) return;
    setBusy(true);
    try {
      const scheduled = scheduledDateOf(task);
      if (scheduled) {
        await taskApi.completeInstance(getBaseId(task.id), scheduled);
        onComplete();
      }
    } catch (error) {
      console.error('[TaskInstanceModal] complete instance failed:', error);
    } finally {
      setBusy(false);
    }
  };

  return (
    <div
      role="dialog"
      aria-modal="true"
      aria-labelledby={titleId}
      data-testid="task-instance-modal"
      className="fixed inset-0 z-50 flex items-center justify-center bg-black/40 backdrop-blur-sm"
    >
      <FocusTrap className="contents">
        <div className="w-full max-w-md mx-4 bg-white dark:bg-slate-800 rounded-2xl shadow-2xl overflow-hidden">
          <div className="flex items-center justify-between px-6 py-4 border-b border-slate-200 dark:border-slate-700">
            <h2 id={titleId} className="text-lg font-semibold text-slate-800 dark:text-slate-100">
              周期任务详情
            </h2>
            <button
              type="button"
              aria-label="关闭"
              onClick={onClose}
              className="w-8 h-8 rounded-lg text-slate-400 hover:text-slate-600 dark:hover:text-slate-200 hover:bg-slate-100 dark:hover:bg-slate-700"
            >
              ✕
            </button>
          </div>

          <div className="px-6 py-4 space-y-4 text-sm">
            <div className="flex items-center gap-2">
              <span aria-hidden="true">🔄</span>
              <span className="font-medium text-primary-600">{ruleLabel(task.recurrenceRule?.freq)}</span>
              {completed && (
                <span className="px-2 py-0.5 rounded-full text-xs font-medium bg-green-100 text-green-700 dark:bg-green-900/30 dark:text-green-300">已完成</span>
              )}
            </div>
            <Field label="任务标题">
              <span className="text-slate-800 dark:text-slate-100 font-medium break-all">{task.title}</span>
            </Field>
            {task.startDate && <Field label="开始时间">{formatInstanceDate(task.startDate)}</Field>}
            {task.dueDate && <Field label="截止时间">{formatInstanceDate(task.dueDate)}</Field>}
            <Field label="重要度">
              <span className="inline-flex items-center gap-2">
                <span className="w-2.5 h-2.5 rounded-full" style={{ backgroundColor: IMPORTANCE_DOT[task.importance] ?? '#3B82F6' }} />
                {IMPORTANCE_TEXT[task.importance] ?? '低'}
              </span>
            </Field>
            {task.description && (
              <Field label="描述">
                <span className="whitespace-pre-wrap break-all">{task.description}</span>
              </Field>
            )}
          </div>

          <div className="px-6 pb-6 space-y-3">
            {!completed && (
              <Button className="w-full" onClick={() => void complete()} disabled={busy}>
                {busy ? '标记中...' : '✓ 完成本周期'}
              </Button>
            )}
            <div className="grid grid-cols-2 gap-3">
              <Button variant="outline-danger" onClick={() => setConfirm('skip')}>
                删除本期
              </Button>
              <Button variant="outline-danger" onClick={() => setConfirm('plan')}>
                删除整个计划
              </Button>
            </div>
            <div className="flex gap-3">
              {!overdue && (
                <Button variant="secondary" className="flex-1" onClick={onEditPlan}>
                  编辑重复计划
                </Button>
              )}
              <Button variant="outline" className="flex-1" onClick={onClose}>
                关闭
              </Button>
            </div>
          </div>
        </div>
      </FocusTrap>

      <ConfirmDialog
        isOpen={confirm === 'skip'}
        title="删除本期任务"
        message={skipConfirmMessage(task)}
        onConfirm={() => {
          setConfirm(null);
          onSkip();
        }}
        onCancel={() => setConfirm(null)}
      />
      <ConfirmDialog
        isOpen={confirm === 'plan'}
        title="删除重复计划"
        message="确定删除整个重复计划？已完成的实例保留，已固化的实体任务不受影响。"
        onConfirm={() => {
          setConfirm(null);
          onDeletePlan();
        }}
        onCancel={() => setConfirm(null)}
      />
    </div>
  );
}

function Field({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div>
      <div className="text-xs text-slate-400 mb-1">{label}</div>
      <div className="text-slate-700 dark:text-slate-200">{children}</div>
    </div>
  );
}
