// Records the assistant exchanges with the AI service and keeps in its conversation.
import type { Importance } from '../../tasks/model/types';

/** A task proposed by the assistant. */
export interface TaskDraft {
  title: string;
  description?: string;
  startDate?: string;
  dueDate?: string;
  duration?: number;
  allDay?: boolean;
  importance: Importance;
  tags: string[];
  followUpQuestion?: string;
}

/** A patch of the user's edits; a field given as undefined clears it. */
export type TaskDraftPatch = { [K in keyof TaskDraft]?: TaskDraft[K] | undefined };

export interface BreakdownSubtask {
  title: string;
  duration?: number;
  importance?: Importance;
}

export interface BreakdownResult {
  parentTask?: { id?: string; title?: string; description?: string };
  subtasks: BreakdownSubtask[];
  followUpQuestion?: string;
}

export type ScheduleLevel = 'L4' | 'L3' | 'L2';

export interface ScheduleItem {
  id: string;
  title: string;
  duration?: number;
  score: number;
  suggestedDueDate?: string;
  /** The task has a fixed time (from `startDate` to `suggestedDueDate`) that adopting keeps. */
  fixed?: boolean;
  startDate?: string;
}

/** A stretch of the person's energy slot that the schedule used. */
export interface ScheduleSlot {
  start: string;
  end: string;
}

export interface ScheduleResult {
  mapped: Record<ScheduleLevel, ScheduleItem[]>;
  suggestions: { suggestion: string }[];
  /** The slots each level's items were placed in; absent when the service does not say. */
  slots?: Partial<Record<ScheduleLevel, ScheduleSlot[]>>;
}

export type Chronotype = 'early_bird' | 'intermediate' | 'night_owl';

export interface EnergySlot {
  level: ScheduleLevel;
  start: string;
  end: string;
  color: string;
}

export interface AiPreferences {
  chronotype: Chronotype;
  energySlots: EnergySlot[];
}

export interface AiMessage {
  id: string;
  role: 'user' | 'assistant';
  content: string;
  timestamp: number;
  taskDraft?: TaskDraft;
  subtaskDraft?: BreakdownResult;
  /** A schedule asked for in the conversation, shown on request. */
  schedule?: ScheduleResult;
}

/** What every AI endpoint but the stream puts in the envelope's data. */
export interface AiResult<T = unknown> {
  success: boolean;
  data?: T;
  message?: string;
}

export type AiIntent = 'parse' | 'breakdown' | 'schedule';

export const SCHEDULE_LEVELS: readonly ScheduleLevel[] = ['L4', 'L3', 'L2'];
