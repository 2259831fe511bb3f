// Model output is checked once, where it enters the page: whatever the service
// sends, what leaves here renders safely and never reaches the service as NaN.
import type { Importance } from '../../tasks/model/types';
import type {
  AiMessage,
  AiPreferences,
  BreakdownResult,
  BreakdownSubtask,
  Chronotype,
  EnergySlot,
  ScheduleItem,
  ScheduleLevel,
  ScheduleResult,
  ScheduleSlot,
  TaskDraft,
} from './types';
import { SCHEDULE_LEVELS } from './types';

export const MAX_TITLE_LENGTH = 200;
export const MAX_DURATION = 1440;
const MAX_TEXT_LENGTH = 10_000;
const MAX_TAGS = 20;
const MAX_SUBTASKS = 50;
const MAX_SCHEDULE_ITEMS = 100;

const IMPORTANCES: readonly Importance[] = ['high', 'medium', 'low'];
const CHRONOTYPES: readonly Chronotype[] = ['early_bird', 'intermediate', 'night_owl'];

export function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** At most `max` characters (code points, so no half of a pair is left). */
function cut(text: string, max: number): string {
  if (text.length <= max) return text;
  return Array.from(text).slice(0, max).join('');
}

/** A non-empty title of at most 200 characters, or null. */
export function normalizeTitle(value: unknown): string | null {
  if (typeof value !== 'string' && typeof value !== 'number') return null;
  const text = String(value).trim();
  return text ? cut(text, MAX_TITLE_LENGTH) : null;
}

function optionalText(value: unknown, max = MAX_TEXT_LENGTH): string | undefined {
  return typeof value === 'string' && value.trim() ? cut(value, max) : undefined;
}

/** A readable date as an ISO text, or undefined. */
export function normalizeDate(value: unknown): string | undefined {
  if (typeof value !== 'string' || !value.trim()) return undefined;
  const d = new Date(value.trim());
  return Number.isNaN(d.getTime()) ? undefined : d.toISOString();
}

/** A whole number of minutes from 0 to 1440, or undefined. */
export function normalizeDuration(value: unknown): number | undefined {
  const n = typeof value === 'string' && value.trim() !== '' ? Number(value) : value;
  if (typeof n !== 'number' || !Number.isFinite(n)) return undefined;
  const whole = Math.round(n);
  return whole >= 0 && whole <= MAX_DURATION ? whole : undefined;
}

export function normalizeImportance(value: unknown): Importance {
  return IMPORTANCES.includes(value as Importance) ? (value as Importance) : 'medium';
}

function normalizeTags(value: unknown): string[] {
  if (!Array.isArray(value)) return [];
  const out: string[] = [];
  for (const tag of value) {
    if (typeof tag !== 'string' && typeof tag !== 'number') continue;
    const text = String(tag).trim();
    if (text && !out.includes(text)) out.push(cut(text, 50));
    if (out.length >= MAX_TAGS) break;
  }
  return out;
}

/** A task draft the page can show and create, or null when it has no usable title. */
export function normalizeTaskDraft(value: unknown): TaskDraft | null {
  if (!isRecord(value)) return null;
  const title = normalizeTitle(value.title);
  if (title === null) return null;
  const draft: TaskDraft = { title, importance: normalizeImportance(value.importance), tags: normalizeTags(value.tags) };
  const description = optionalText(value.description);
  if (description !== undefined) draft.description = description;
  const startDate = normalizeDate(value.startDate);
  if (startDate !== undefined) draft.startDate = startDate;
  const dueDate = normalizeDate(value.dueDate);
  if (dueDate !== undefined) draft.dueDate = dueDate;
  const duration = normalizeDuration(value.duration);
  if (duration !== undefined) draft.duration = duration;
  if (value.allDay === true) draft.allDay = true;
  else if (value.allDay === false) draft.allDay = false;
  const question = optionalText(value.followUpQuestion, 1000);
  if (question !== undefined) draft.followUpQuestion = question;
  return draft;
}

function normalizeSubtask(value: unknown): BreakdownSubtask | null {
  if (!isRecord(value)) return null;
  const title = normalizeTitle(value.title);
  if (title === null) return null;
  const subtask: BreakdownSubtask = { title };
  const duration = normalizeDuration(value.duration);
  if (duration !== undefined) subtask.duration = duration;
  if (value.importance !== undefined && value.importance !== null) subtask.importance = normalizeImportance(value.importance);
  return subtask;
}

/** A breakdown whose subtasks all have titles; null when it is not an object. */
export function normalizeBreakdown(value: unknown): BreakdownResult | null {
  if (!isRecord(value)) return null;
  const result: BreakdownResult = { subtasks: [] };
  if (Array.isArray(value.subtasks)) {
    for (const item of value.subtasks) {
      const subtask = normalizeSubtask(item);
      if (subtask) result.subtasks.push(subtask);
      if (result.subtasks.length >= MAX_SUBTASKS) break;
    }
  }
  if (isRecord(value.parentTask)) {
    const p = value.parentTask;
    const parent: NonNullable<BreakdownResult['parentTask']> = {};
    if (typeof p.id === 'string' && p.id.trim()) parent.id = p.id.trim();
    const title = normalizeTitle(p.title);
    if (title !== null) parent.title = title;
    const description = optionalText(p.description);
    if (description !== undefined) parent.description = description;
    result.parentTask = parent;
  }
  const question = optionalText(value.followUpQuestion, 1000);
  if (question !== undefined) result.followUpQuestion = question;
  return result;
}

function normalizeScheduleItem(value: unknown): ScheduleItem | null {
  if (!isRecord(value) || typeof value.id !== 'string' || !value.id) return null;
  const score = typeof value.score === 'number' && Number.isFinite(value.score) ? value.score : Number(value.score);
  const item: ScheduleItem = {
    id: value.id,
    title: normalizeTitle(value.title) ?? '未命名',
    score: Number.isFinite(score) ? score : 0,
  };
  const duration = normalizeDuration(value.duration);
  if (duration !== undefined) item.duration = duration;
  const due = normalizeDate(value.suggestedDueDate);
  if (due !== undefined) item.suggestedDueDate = due;
  if (value.fixed === true) {
    item.fixed = true;
    const start = normalizeDate(value.startDate);
    if (start !== undefined) item.startDate = start;
  }
  return item;
}

function normalizeSlots(value: unknown): ScheduleSlot[] {
  if (!Array.isArray(value)) return [];
  const out: ScheduleSlot[] = [];
  for (const entry of value.slice(0, 12)) {
    if (!isRecord(entry)) continue;
    const start = normalizeDate(entry.start);
    const end = normalizeDate(entry.end);
    if (start !== undefined && end !== undefined) out.push({ start, end });
  }
  return out;
}

/** A schedule with three item lists; null when the payload is not an object. */
export function normalizeSchedule(value: unknown): ScheduleResult | null {
  if (!isRecord(value)) return null;
  const mapped = {} as Record<ScheduleLevel, ScheduleItem[]>;
  const source = isRecord(value.mapped) ? value.mapped : {};
  for (const level of SCHEDULE_LEVELS) {
    const items: ScheduleItem[] = [];
    const list = source[level];
    if (Array.isArray(list)) {
      for (const entry of list) {
        const item = normalizeScheduleItem(entry);
        if (item) items.push(item);
        if (items.length >= MAX_SCHEDULE_ITEMS) break;
      }
    }
    mapped[level] = items;
  }
  const suggestions: { suggestion: string }[] = [];
  if (Array.isArray(value.suggestions)) {
    for (const s of value.suggestions) {
      const text = isRecord(s) ? optionalText(s.suggestion, 1000) : typeof s === 'string' ? optionalText(s, 1000) : undefined;
      if (text !== undefined) suggestions.push({ suggestion: text });
    }
  }
  const result: ScheduleResult = { mapped, suggestions };
  if (isRecord(value.slots)) {
    const slots: NonNullable<ScheduleResult['slots']> = {};
    for (const level of SCHEDULE_LEVELS) {
      const list = normalizeSlots((value.slots as Record<string, unknown>)[level]);
      if (list.length > 0) slots[level] = list;
    }
    result.slots = slots;
  }
  return result;
}

const TIME = /^([01]\d|2[0-3]):[0-5]\d$|^24:00$/;
const COLOR = /^#[0-9A-Fa-f]{6}$/;

function normalizeSlot(value: unknown): EnergySlot | null {
  if (!isRecord(value)) return null;
  const { level, start, end, color } = value;
  if (!SCHEDULE_LEVELS.includes(level as ScheduleLevel)) return null;
  if (typeof start !== 'string' || typeof end !== 'string' || !TIME.test(start) || !TIME.test(end)) return null;
  if (typeof color !== 'string' || !COLOR.test(color)) return null;
  return { level: level as ScheduleLevel, start, end, color };
}

/** The readable parts of stored preferences: each field only when it is valid. */
export function normalizePreferences(value: unknown): Partial<AiPreferences> {
  if (!isRecord(value)) return {};
  const out: Partial<AiPreferences> = {};
  if (CHRONOTYPES.includes(value.chronotype as Chronotype)) out.chronotype = value.chronotype as Chronotype;
  if (Array.isArray(value.energySlots)) {
    const slots = value.energySlots.map(normalizeSlot).filter((s): s is EnergySlot => s !== null);
    if (slots.length > 0) out.energySlots = slots;
  }
  return out;
}

/** A stored conversation entry, or null when it is not one. */
export function normalizeMessage(value: unknown): AiMessage | null {
  if (!isRecord(value)) return null;
  const { id, role, content, timestamp } = value;
  if (typeof id !== 'string' || (role !== 'user' && role !== 'assistant') || typeof content !== 'string') return null;
  const message: AiMessage = {
    id,
    role,
    content,
    timestamp: typeof timestamp === 'number' && Number.isFinite(timestamp) ? timestamp : 0,
  };
  const draft = value.taskDraft === undefined ? null : normalizeTaskDraft(value.taskDraft);
  if (draft) message.taskDraft = draft;
  const breakdown = value.subtaskDraft === undefined ? null : normalizeBreakdown(value.subtaskDraft);
  if (breakdown) message.subtaskDraft = breakdown;
  const schedule = value.schedule === undefined ? null : normalizeSchedule(value.schedule);
  if (schedule) message.schedule = schedule;
  return message;
}

/** A stored conversation: the readable messages of a list, or null when it is not a list. */
export function normalizeConversation(value: unknown): AiMessage[] | null {
  if (!Array.isArray(value)) return null;
  return value.map(normalizeMessage).filter((m): m is AiMessage => m !== null);
}
