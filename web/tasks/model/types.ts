// Records of the task service, exactly as it sends and receives them.

export type Importance = 'high' | 'medium' | 'low';

export type TaskState = 'backlog' | 'todo' | 'in_progress' | 'blocked' | 'review' | 'done' | 'cancelled';

export type RecurrenceFreq = 'daily' | 'weekly' | 'monthly' | 'yearly';

export interface RecurrenceRule {
  /** Any other value makes the rule produce no further occurrences. */
  freq: RecurrenceFreq | string;
  interval?: number;
  /** Monday 0 ... Sunday 6. */
  byweekday?: number[];
  until?: string;
  count?: number;
}

export interface ChecklistItem {
  id: string;
  text: string;
  checked: boolean;
  order: number;
}

export interface Task {
  id: string;
  title: string;
  description: string | null;
  startDate: string | null;
  dueDate: string | null;
  duration: number | null;
  allDay: boolean;
  importance: Importance;
  taskState: TaskState;
  recurrenceRule: RecurrenceRule | null;
  recurrenceEnd: string | null;
  recurrenceCount: number | null;
  countdownType: string | null;
  countdownEnabled: boolean;
  checklist: ChecklistItem[] | null;
  progress: number;
  isPinned: boolean;
  tags: string[];
  order: number;
  parentId: string | null;
  listId: string | null;
  userId: string;
  completedAt: string | null;
  deletedAt: string | null;
  createdAt: string;
  updatedAt: string;
  aiGenerated: boolean;
  aiMetadata: Record<string, unknown> | null;
  source: string | null;
}

/** A new task as sent to the service: any fields but the id. */
export type TaskInput = Partial<Omit<Task, 'id'>> & { title: string };

export type TaskPatch = Partial<Omit<Task, 'id'>>;

export interface TaskList {
  id: string;
  name: string;
  color: string;
  order: number;
  userId: string;
  createdAt: string;
}

export type ReminderType = 'before_start' | 'before_due' | 'at_start';

export interface Reminder {
  id: string;
  taskId: string;
  type: ReminderType;
  offsetMinutes: number;
  channel: string;
  isActive: boolean;
  triggeredAt: string | null;
  createdAt: string;
}

export interface ReminderInput {
  type: ReminderType;
  offsetMinutes: number;
  channel?: string;
}

export interface TaskDependency {
  id: string;
  dependsOnId: string;
  dependsOn: { title: string; taskState: TaskState; [key: string]: unknown };
}

export interface InstanceRecord {
  scheduledDate: string;
  completedAt: string | null;
  skipped: boolean;
}

export const DEFAULT_LIST_COLOR = '#3B82F6';

export const TASK_STATE_BADGE_LABELS: Record<TaskState, string> = {
  backlog: '待办池',
  todo: '待办',
  in_progress: '进行中',
  blocked: '阻塞',
  review: '审核',
  done: '已完成',
  cancelled: '已取消',
};

export const TASK_STATE_SELECTOR_LABELS: Record<TaskState, string> = {
  backlog: '待规划',
  todo: '待办',
  in_progress: '进行中',
  blocked: '被阻塞',
  review: '待审核',
  done: '已完成',
  cancelled: '已取消',
};

export const IMPORTANCE_COLORS: Record<Importance, string> = {
  high: '#EF4444',
  medium: '#F97316',
  low: '#3B82F6',
};

export const IMPORTANCE_LABELS: Record<Importance, string> = {
  high: '高',
  medium: '中',
  low: '低',
};

export const IMPORTANCE_FILTER_LABELS: Record<Importance, string> = {
  high: '高重要度',
  medium: '中重要度',
  low: '低重要度',
};

export const REMINDER_TYPE_LABELS: Record<ReminderType, string> = {
  before_start: '开始时间前',
  before_due: '截止时间前',
  at_start: '开始时',
};
