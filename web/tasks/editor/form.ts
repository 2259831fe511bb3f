// The task editor's form: initial values, linked times, checks, and what a
// save sends. Pure functions, so the rules can be tested without the page.
import { parseNaturalDate } from '../capture/parser';
import { addMinutes, formatLocalInput, parseDate, toIsoString, toLocalInputValue } from '../model/time';
import type {
  ChecklistItem,
  Importance,
  InstanceRecord,
  RecurrenceRule,
  Reminder,
  ReminderInput,
  ReminderType,
  Task,
  TaskInput,
  TaskPatch,
  TaskState,
} from '../model/types';
import { IMPORTANCE_COLORS, IMPORTANCE_FILTER_LABELS, REMINDER_TYPE_LABELS, TASK_STATE_SELECTOR_LABELS } from '../model/types';
import { validateRecurrence } from '../recurrence/recurrence';
import { deepEqual } from '../../foundation/storage';

export const TITLE_MAX = 200;
export const TAGS_MAX = 10;
/** A custom span longer than this saves no duration. */
export const CUSTOM_DURATION_MAX = 1440;
export const HISTORY_CELLS = 28;

export const IMPORTANCE_OPTIONS: readonly { value: Importance; label: string; color: string }[] = (
  ['high', 'medium', 'low'] as const
).map((value) => ({ value, label: IMPORTANCE_FILTER_LABELS[value], color: IMPORTANCE_COLORS[value] }));

export const STATUS_OPTIONS: readonly { value: TaskState; label: string }[] = (
  ['backlog', 'todo', 'in_progress', 'blocked', 'review', 'done', 'cancelled'] as const
).map((value) => ({ value, label: TASK_STATE_SELECTOR_LABELS[value] }));

export const REMINDER_TYPE_OPTIONS: readonly { value: ReminderType; label: string }[] = (
  ['before_start', 'before_due', 'at_start'] as const
).map((value) => ({ value, label: REMINDER_TYPE_LABELS[value] }));

export const REPEAT_OPTIONS: readonly { value: string; label: string }[] = [
  { value: 'none', label: '不重复' },
  { value: 'daily', label: '每天' },
  { value: 'weekly', label: '每周' },
  { value: 'monthly', label: '每月' },
  { value: 'yearly', label: '每年' },
];

export const DURATION_PRESETS = [15, 30, 60, 120, 180] as const;
export type DurationChoice = (typeof DURATION_PRESETS)[number] | 'custom';

export const DURATION_OPTIONS: readonly { value: DurationChoice; label: string }[] = [
  { value: 15, label: '15分钟' },
  { value: 30, label: '30分钟' },
  { value: 60, label: '1小时' },
  { value: 120, label: '2小时' },
  { value: 180, label: '3小时' },
  { value: 'custom', label: '自定义截止时间' },
];

export const MESSAGES = {
  titleEmpty: '任务标题不能为空',
  titleTooLong: '标题不能超过200个字符',
  dueBeforeStart: '截止时间不能早于开始时间',
  saveFailed: '操作失败，请检查网络或刷新后重试',
  notFound: '任务不存在',
} as const;

export interface ReminderDraft {
  type: ReminderType;
  /** The minutes field as typed; empty counts as 0. */
  offset: string;
}

export const NEW_REMINDER: ReminderDraft = { type: 'before_start', offset: '15' };

export interface TaskForm {
  title: string;
  description: string;
  importance: Importance;
  /** Local date-time texts ("2025-03-05T09:30"), or empty. */
  start: string;
  due: string;
  allDay: boolean;
  duration: DurationChoice;
  listId: string;
  tags: string[];
  status: TaskState;
  completedAt: string;
  checklist: ChecklistItem[];
  repeat: boolean;
  freq: string;
  /** The rule's weekdays as loaded, Monday 0 ... Sunday 6. */
  weekdays: number[];
  parentId: string;
  reminders: ReminderDraft[];
}

export interface FormErrors {
  title?: string;
  due?: string;
  recurrence?: string;
}

const isPreset = (m: unknown): m is (typeof DURATION_PRESETS)[number] =>
  typeof m === 'number' && (DURATION_PRESETS as readonly number[]).includes(m);

const minutesBetween = (start: Date, due: Date) => Math.round((due.getTime() - start.getTime()) / 60_000);

/** The duration choice of a loaded task. */
export function durationChoiceOf(task: Pick<Task, 'startDate' | 'dueDate' | 'duration'>): DurationChoice {
  const start = parseDate(task.startDate);
  const due = parseDate(task.dueDate);
  if (!due) return 60;
  if (!start) return 'custom';
  const m = minutesBetween(start, due);
  if (isPreset(m)) return m;
  if (isPreset(task.duration)) return task.duration;
  return 'custom';
}

export interface CreateDefaults {
  /** ISO text of the default due time. */
  defaultDue?: string | null;
  defaultListId?: string | null;
  firstListId?: string | null;
}

export function emptyForm(): TaskForm {
  return {
    title: '',
    description: '',
    importance: 'medium',
    start: '',
    due: '',
    allDay: false,
    duration: 60,
    listId: '',
    tags: [],
    status: 'todo',
    completedAt: '',
    checklist: [],
    repeat: false,
    freq: 'daily',
    weekdays: [],
    parentId: '',
    reminders: [],
  };
}

export function createForm(defaults: CreateDefaults): TaskForm {
  const due = toLocalInputValue(defaults.defaultDue ?? '');
  return {
    ...emptyForm(),
    start: due,
    due,
    listId: defaults.defaultListId || defaults.firstListId || '',
  };
}

export function editForm(task: Task): TaskForm {
  const rule = task.recurrenceRule;
  return {
    title: task.title ?? '',
    description: task.description ?? '',
    importance: task.importance || 'medium',
    start: toLocalInputValue(task.startDate),
    due: toLocalInputValue(task.dueDate),
    allDay: !!task.allDay,
    duration: durationChoiceOf(task),
    listId: task.listId ?? '',
    tags: Array.isArray(task.tags) ? [...task.tags] : [],
    status: task.taskState || 'todo',
    completedAt: toLocalInputValue(task.completedAt || task.dueDate),
    checklist: Array.isArray(task.checklist) ? task.checklist.map((item) => ({ ...item })) : [],
    repeat: !!rule,
    freq: rule?.freq || 'daily',
    weekdays: Array.isArray(rule?.byweekday) ? [...rule.byweekday] : [],
    parentId: task.parentId ?? '',
    reminders: [],
  };
}

const plus = (start: string, minutes: number) => {
  const d = parseDate(toIsoString(start));
  return d ? formatLocalInput(addMinutes(d, minutes)) : '';
};

/** A new start moves the due time with it while a preset length is chosen. */
export function withStart(form: TaskForm, start: string): TaskForm {
  if (form.duration === 'custom') return { ...form, start };
  return { ...form, start, due: plus(start, form.duration) };
}

export function withDuration(form: TaskForm, duration: DurationChoice): TaskForm {
  if (duration === 'custom' || !parseDate(toIsoString(form.start))) return { ...form, duration };
  return { ...form, duration, due: plus(form.start, duration) };
}

/** Status rules: "done" fills the completion time once, any other status empties it. */
export function withStatus(form: TaskForm, status: TaskState, task: Task | undefined, now = new Date()): TaskForm {
  if (status !== 'done') return { ...form, status, completedAt: '' };
  if (form.completedAt) return { ...form, status };
  const completedAt = toLocalInputValue(task?.completedAt || task?.dueDate) || formatLocalInput(now);
  return { ...form, status, completedAt };
}

export function withTag(form: TaskForm, entry: string): TaskForm | null {
  const tag = entry.trim();
  if (!tag || form.tags.includes(tag) || form.tags.length >= TAGS_MAX) return null;
  return { ...form, tags: [...form.tags, tag] };
}

export function newId(): string {
  const c = typeof crypto !== 'undefined' ? crypto : undefined;
  if (typeof c?.randomUUID === 'function') {
    try {
      return c.randomUUID();
    } catch {
      /* not a secure context */
    }
  }
  const bytes = new Uint8Array(16);
  if (typeof c?.getRandomValues === 'function') c.getRandomValues(bytes);
  else for (let i = 0; i < 16; i++) bytes[i] = Math.floor(Math.random() * 256);
  bytes[6] = (bytes[6] & 0x0f) | 0x40;
  bytes[8] = (bytes[8] & 0x3f) | 0x80;
  const hex = Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

export function withChecklistItem(form: TaskForm, entry: string, id = newId()): TaskForm | null {
  const text = entry.trim();
  if (!text) return null;
  return { ...form, checklist: [...form.checklist, { id, text, checked: false, order: form.checklist.length }] };
}

/** Length in characters (not UTF-16 units). */
const charCount = (text: string) => Array.from(text).length;

export function validateForm(form: TaskForm): FormErrors {
  const errors: FormErrors = {};
  if (!form.title.trim()) errors.title = MESSAGES.titleEmpty;
  else if (charCount(form.title) > TITLE_MAX) errors.title = MESSAGES.titleTooLong;
  const start = parseDate(toIsoString(form.start));
  const due = parseDate(toIsoString(form.due));
  if (start && due && due.getTime() < start.getTime()) errors.due = MESSAGES.dueBeforeStart;
  if (form.repeat) {
    const result = validateRecurrence({
      recurrenceRule: { freq: form.freq },
      startDate: toIsoString(form.start) ?? null,
      dueDate: toIsoString(form.due) ?? null,
    });
    if (!result.valid) errors.recurrence = result.error;
  }
  return errors;
}

export const hasErrors = (errors: FormErrors) => !!(errors.title || errors.due || errors.recurrence);

export function savedDuration(form: TaskForm): number | null {
  if (form.duration !== 'custom') return form.duration;
  const start = parseDate(toIsoString(form.start));
  const due = parseDate(toIsoString(form.due));
  if (!start || !due) return null;
  const m = Math.max(0, minutesBetween(start, due));
  return m > CUSTOM_DURATION_MAX ? null : m;
}

/** Monday 0 ... Sunday 6. */
export const mondayWeekday = (d: Date) => (d.getDay() + 6) % 7;

export function savedRule(form: TaskForm): RecurrenceRule | null {
  if (!form.repeat) return null;
  const rule: RecurrenceRule = { freq: form.freq, interval: 1 };
  if (form.freq === 'weekly') {
    const start = parseDate(toIsoString(form.start));
    if (form.weekdays.length) rule.byweekday = [...form.weekdays];
    else if (start) rule.byweekday = [mondayWeekday(start)];
  }
  return rule;
}

/** Date phrases leave a new task's title; an edited title is saved as typed. */
export function savedTitle(title: string, mode: 'create' | 'edit'): string {
  const trimmed = title.trim();
  if (mode === 'edit') return trimmed;
  const parsed = parseNaturalDate(trimmed);
  return parsed && parsed.text && parsed.text !== trimmed ? parsed.text : trimmed;
}

const iso = (local: string) => toIsoString(local) ?? null;

/** The fields every save sends, in both modes. */
function commonFields(form: TaskForm, mode: 'create' | 'edit') {
  return {
    title: savedTitle(form.title, mode),
    description: form.description.trim() || null,
    importance: form.importance,
    startDate: iso(form.start),
    dueDate: iso(form.due),
    allDay: form.allDay,
    duration: savedDuration(form),
    listId: form.listId || null,
    tags: [...form.tags],
  };
}

export function createInput(form: TaskForm, order: number): TaskInput {
  const input: TaskInput = {
    ...commonFields(form, 'create'),
    taskState: 'todo',
    isPinned: false,
    order,
    parentId: null,
    recurrenceRule: savedRule(form),
    recurrenceEnd: null,
    recurrenceCount: null,
  };
  if (form.checklist.length) input.checklist = form.checklist;
  return input;
}

/**
 * Changes the editor saves over a task. Without `task` they are those of a
 * task this editor created, saved again (create-mode title, no status or parent).
 */
export function updatePatch(form: TaskForm, task?: Task, now = new Date()): TaskPatch {
  const patch: TaskPatch = {
    ...commonFields(form, task ? 'edit' : 'create'),
    checklist: form.checklist.length ? form.checklist : null,
    recurrenceRule: savedRule(form),
    recurrenceEnd: null,
    recurrenceCount: null,
  };
  if (!task) return patch;
  const status = form.status;
  if (status !== (task.taskState || 'todo')) {
    patch.taskState = status;
    patch.completedAt = status === 'done' ? (iso(form.completedAt) ?? now.toISOString()) : null;
  } else if (status === 'done') {
    const completedAt = iso(form.completedAt);
    if (completedAt !== (task.completedAt ?? null)) patch.completedAt = completedAt;
  }
  if ((form.parentId || null) !== (task.parentId ?? null)) patch.parentId = form.parentId || null;
  return patch;
}

/**
 * The fields of `patch` that differ from `base`, the patch the form as loaded
 * gives: a save sends only what the person changed, so what another window
 * changed meanwhile stays.
 */
export function changedFields(patch: TaskPatch, base: TaskPatch): TaskPatch {
  const out: Record<string, unknown> = {};
  const before = base as Record<string, unknown>;
  for (const [key, value] of Object.entries(patch)) {
    if (!Object.prototype.hasOwnProperty.call(before, key) || !deepEqual(before[key], value)) out[key] = value;
  }
  return out as TaskPatch;
}

export function reminderInput(draft: ReminderDraft): ReminderInput {
  const n = Number.parseInt(draft.offset, 10);
  return { type: draft.type, offsetMinutes: Number.isFinite(n) && n > 0 ? n : 0 };
}

/**
 * What a save does to the reminders: the wanted ones that no stored reminder
 * of the same type and offset covers are created, the stored ones no wanted
 * one covers are deleted, the rest are left alone (so one that has fired
 * stays fired).
 */
export function diffReminders(stored: readonly Reminder[], wanted: readonly ReminderDraft[]) {
  const left = [...stored];
  const create: ReminderInput[] = [];
  for (const draft of wanted) {
    const input = reminderInput(draft);
    const at = left.findIndex((r) => r.type === input.type && Number(r.offsetMinutes) === input.offsetMinutes);
    if (at >= 0) left.splice(at, 1);
    else create.push(input);
  }
  return { create, remove: left };
}

/** The most recent records first, at most 28. */
export function historyCells(records: readonly InstanceRecord[]): InstanceRecord[] {
  const time = (r: InstanceRecord) => {
    const t = parseDate(r.scheduledDate)?.getTime();
    return t === undefined ? Number.NEGATIVE_INFINITY : t;
  };
  return [...records].sort((a, b) => time(b) - time(a)).slice(0, HISTORY_CELLS);
}

/** Whether a record counts as completed: `completedAt` set and not skipped. */
export const isCompletedRecord = (r: InstanceRecord) => !!r.completedAt && !r.skipped;
