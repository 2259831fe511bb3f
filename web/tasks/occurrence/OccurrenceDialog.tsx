// The occurrence dialog as a page opens it: whether the occurrence is done or
// overdue, and the actions every page takes the same way (complete it, delete
// the plan). Editing the plan and skipping are the page's own.
import { getBaseId, scheduledDateOf } from '../model/occurrence';
import { parseDate } from '../model/time';
import type { Task } from '../model/types';
import { useTaskStore } from '../store/taskStore';
import { TaskInstanceModal } from './TaskInstanceModal';
import { hasMark, type OccurrenceMarks } from './useOccurrenceMarks';

export interface OccurrenceDialogProps {
  task: Task;
  marks: OccurrenceMarks;
  /** The start of today. */
  today: Date;
  onClose: () => void;
  onEditPlan: (baseId: string) => void;
  onSkip: (task: Task) => void;
  /** Names the page in the log. */
  source: string;
}

export function OccurrenceDialog({ task, marks, today, onClose, onEditPlan, onSkip, source }: OccurrenceDialogProps) {
  const base = getBaseId(task.id);
  const due = parseDate(task.dueDate);
  return (
    <TaskInstanceModal
      task={task}
      completed={hasMark(marks.completed, base, scheduledDateOf(task))}
      overdue={task.taskState !== 'done' && !!due && due.getTime() < today.getTime()}
      onClose={onClose}
      onEditPlan={() => {
        onClose();
        onEditPlan(base);
      }}
      onComplete={() => {
        marks.markCompleted(base, scheduledDateOf(task));
        onClose();
      }}
      onSkip={() => onSkip(task)}
      onDeletePlan={() => {
        onClose();
        useTaskStore
          .getState()
          .deleteTask(base)
          .catch((error: unknown) => console.error(`${source} delete task failed:`, error));
      }}
    />
  );
}
