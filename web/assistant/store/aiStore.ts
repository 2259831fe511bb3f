// The assistant's store: panel flags, the conversation (saved by hand), the
// draft awaiting confirmation, the daily schedule and the guide flag.
import { create } from 'zustand';
import { useAuthStore } from '../../foundation/auth/authStore';
import { aiMessagesKey } from './keys';
import { useTaskStore } from '../../tasks/store/taskStore';
import { taskApi } from '../../tasks/api/taskApi';
import { parseDate } from '../../tasks/model/time';
import type { Task, TaskInput, TaskPatch } from '../../tasks/model/types';
import { aiApi } from '../api/aiApi';
import {
  isRecord,
  normalizeBreakdown,
  normalizeConversation,
  normalizeSchedule,
  normalizeTaskDraft,
} from '../model/normalize';
import type { AiMessage, BreakdownResult, ScheduleResult, TaskDraft, TaskDraftPatch } from '../model/types';
import { packSubtasks } from '../schedule/pack';
import { detectAiIntent, extractTaskDraft } from './intent';

export { AI_MESSAGES_KEY, aiMessagesKey } from './keys';
export const AI_GUIDE_SEEN_KEY = 'quillet:ai-guide-seen';
export const MAX_STORED_MESSAGES = 50;
export const CONTEXT_MESSAGES = 6;

export const THINKING_TEXT = '🤔 AI 正在思考中...';
export const DRAFT_READY_TEXT = '已理解您的需求，为您生成以下任务：';
export const NOT_UNDERSTOOD_TEXT = '❌ AI 未能正确理解您的需求，请尝试更清晰地描述任务。';
export const UNAVAILABLE_TEXT = 'AI 服务暂时不可用，请稍后重试。';
export const SCHEDULE_READY_TEXT = '已为您生成今日智能排程建议，点击下方按钮查看：';
export const BREAKDOWN_EMPTY_TEXT = 'AI 未能成功拆解任务，请尝试更详细地描述。';
export const DUE_REQUIRED_TEXT = '请先为父任务设置截止时间';
export const SCHEDULE_REFUSED_TEXT = '智能排程生成失败，请稍后重试';
const UNNAMED_PARENT = '未命名任务';

/** The service answered the schedule request without a schedule. */
export class ScheduleRefusedError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'ScheduleRefusedError';
  }
}

export type DraftMode = 'create' | 'breakdown';

export interface AiState {
  isOpen: boolean;
  isCollapsed: boolean;
  messages: AiMessage[];
  isLoading: boolean;
  currentDraft: TaskDraft | null;
  currentSubtasks: BreakdownResult | null;
  draftMode: DraftMode | null;
  scheduleResult: ScheduleResult | null;
  isScheduleLoading: boolean;
  /** The schedule panel is shown (by the board's button or from a reply). */
  isScheduleShown: boolean;
  hasSeenGuide: boolean;
  _messagesLoaded: boolean;
  /** The message whose task draft is the current draft; older drafts are read-only. */
  draftMessageId: string | null;
  /** The parent draft as it started, so only the user's changes reach an existing parent. */
  parentBase: TaskDraft | null;
  /** Subtasks of the current breakdown created so far (a retry creates only the rest). */
  createdSubtasks: number;
  /** A confirmation is running. */
  isConfirming: boolean;
  /** The account whose conversation this is (null: none, nothing is saved). */
  accountId: string | null;
}

export interface AiActions {
  toggleOpen(): void;
  close(): void;
  collapse(): void;
  expand(): void;
  markGuideSeen(): void;
  loadPersistedMessages(): void;
  clearMessages(): void;
  sendMessage(text: string): Promise<void>;
  confirmDraft(): Promise<void>;
  discardDraft(): void;
  updateDraft(patch: TaskDraftPatch): void;
  confirmBreakdown(): Promise<void>;
  generateSchedule(): Promise<void>;
  /** Shows a schedule in the schedule panel. */
  showSchedule(result: ScheduleResult): void;
  hideSchedule(): void;
  adoptSchedule(id: string, patch?: TaskPatch): Promise<void>;
  /** Leaves the conversation, drafts and schedule of one account for those of another (or none). */
  switchAccount(accountId: string | null): void;
}

export type AiStore = AiState & AiActions;

export function shortId(): string {
  const uuid =
    typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function'
      ? crypto.randomUUID()
      : Array.from({ length: 32 }, () => Math.floor(Math.random() * 16).toString(16)).join('');
  return uuid.replace(/-/g, '').slice(0, 8).toLowerCase();
}

export function persistMessages(messages: AiMessage[], accountId: string | null): void {
  if (accountId === null) return;
  try {
    localStorage.setItem(aiMessagesKey(accountId), JSON.stringify(messages.slice(-MAX_STORED_MESSAGES)));
  } catch (error) {
    console.error('[AiStore] persistMessages failed:', error);
  }
}

function readGuideSeen(): boolean {
  try {
    return localStorage.getItem(AI_GUIDE_SEEN_KEY) === 'true';
  } catch {
    return false;
  }
}

function assistantMessage(content: string, extra: Partial<AiMessage> = {}): AiMessage {
  return { id: shortId(), role: 'assistant', content, timestamp: Date.now(), ...extra };
}

/** The draft with the patch laid over it; a field given without a value is removed. */
export function applyDraftPatch(draft: TaskDraft, patch: TaskDraftPatch): TaskDraft {
  const next: Record<string, unknown> = { ...draft };
  for (const [key, value] of Object.entries(patch)) {
    if (value === undefined) delete next[key];
    else next[key] = value;
  }
  return next as unknown as TaskDraft;
}

/** What a confirmed draft sends to the task store. */
export function taskInputOf(d: TaskDraft): TaskInput {
  return {
    title: d.title.trim(),
    description: d.description ?? null,
    duration: d.allDay ? null : (d.duration ?? null),
    startDate: d.startDate ?? null,
    dueDate: d.dueDate ?? null,
    allDay: d.allDay ?? false,
    importance: d.importance,
    tags: d.tags ?? [],
  };
}

/** The parent draft of an existing task: its own fields, so confirming keeps them. */
export function draftFromTask(task: Task): TaskDraft {
  return (
    normalizeTaskDraft({
      title: task.title,
      description: task.description ?? undefined,
      startDate: task.startDate ?? undefined,
      dueDate: task.dueDate ?? undefined,
      duration: task.duration ?? undefined,
      allDay: task.allDay,
      importance: task.importance,
      tags: task.tags,
    }) ?? { title: task.title || UNNAMED_PARENT, importance: 'medium', tags: [] }
  );
}

/** Only the fields the user changed, as a task patch. */
export function changedFields(base: TaskDraft | null, draft: TaskDraft): TaskPatch {
  const full = taskInputOf(draft) as TaskPatch;
  if (!base) return full;
  const before = taskInputOf(base) as TaskPatch;
  const patch: TaskPatch = {};
  for (const key of Object.keys(full) as (keyof TaskPatch)[]) {
    if (JSON.stringify(full[key]) !== JSON.stringify(before[key])) (patch as Record<string, unknown>)[key] = full[key];
  }
  if (patch.allDay === true) patch.duration = null;
  return patch;
}

function failureText(error: unknown): string {
  return error instanceof Error && error.message.includes('流式') ? error.message : UNAVAILABLE_TEXT;
}

/** Everything of one account's assistant: the conversation and what waits on it. */
const ACCOUNT_FREE_STATE = {
  messages: [] as AiMessage[],
  isLoading: false,
  currentDraft: null,
  currentSubtasks: null,
  draftMode: null,
  scheduleResult: null,
  isScheduleLoading: false,
  isScheduleShown: false,
  _messagesLoaded: false,
  draftMessageId: null,
  parentBase: null,
  createdSubtasks: 0,
  isConfirming: false,
} satisfies Partial<AiState>;

export const useAiStore = create<AiStore>()((set, get) => {
  // Raised at every change of account: work begun for the last one is dropped.
  let generation = 0;
  const current = () => {
    const at = generation;
    return () => at === generation;
  };
  const save = () => persistMessages(get().messages, get().accountId);
  const append = (message: AiMessage) => set({ messages: [...get().messages, message] });
  const patchMessage = (id: string, patch: Partial<AiMessage>) =>
    set({ messages: get().messages.map((m) => (m.id === id ? { ...m, ...patch } : m)) });
  const endTurn = (message: AiMessage, state: Partial<AiState> = {}) => {
    set({ messages: [...get().messages, message], ...state });
    save();
    set({ isLoading: false });
  };

  const showDraft = (draft: TaskDraft | null, onMessage?: string) => {
    if (onMessage) {
      patchMessage(onMessage, draft ? { content: DRAFT_READY_TEXT, taskDraft: draft } : { content: NOT_UNDERSTOOD_TEXT });
      save();
      set({ isLoading: false, currentDraft: draft, draftMode: draft ? 'create' : null, draftMessageId: draft ? onMessage : null });
      return;
    }
    const message = draft ? assistantMessage(DRAFT_READY_TEXT, { taskDraft: draft }) : assistantMessage(NOT_UNDERSTOOD_TEXT);
    endTurn(message, { currentDraft: draft, draftMode: draft ? 'create' : null, draftMessageId: draft ? message.id : null });
  };

  const showBreakdown = (breakdown: BreakdownResult) => {
    const n = breakdown.subtasks.length;
    if (n === 0) {
      endTurn(assistantMessage(BREAKDOWN_EMPTY_TEXT));
      return;
    }
    const parent = breakdown.parentTask;
    const existing = parent?.id ? useTaskStore.getState().tasks.find((t) => t.id === parent.id) : undefined;
    const draft: TaskDraft = existing
      ? draftFromTask(existing)
      : {
          title: parent?.title ?? UNNAMED_PARENT,
          ...(parent?.description ? { description: parent.description } : {}),
          importance: 'medium',
          tags: [],
          allDay: false,
        };
    endTurn(assistantMessage(`已为您拆解出 ${n} 个子任务：`, { subtaskDraft: breakdown }), {
      currentDraft: draft,
      parentBase: existing ? draft : null,
      currentSubtasks: breakdown,
      draftMode: 'breakdown',
      createdSubtasks: 0,
    });
  };

  const loadOnce = () => {
    if (!get()._messagesLoaded) get().loadPersistedMessages();
  };

  return {
    isOpen: false,
    isCollapsed: true,
    ...ACCOUNT_FREE_STATE,
    hasSeenGuide: readGuideSeen(),
    accountId: useAuthStore.getState().user?.id ?? null,

    toggleOpen() {
      if (!get().isOpen) loadOnce();
      set({ isOpen: !get().isOpen, isCollapsed: false });
    },
    close() {
      set({ isOpen: false, isCollapsed: true });
    },
    collapse() {
      set({ isCollapsed: true, isOpen: false });
    },
    expand() {
      loadOnce();
      set({ isCollapsed: false });
    },
    markGuideSeen() {
      try {
        localStorage.setItem(AI_GUIDE_SEEN_KEY, 'true');
      } catch (error) {
        console.error('[AiStore] save guide flag failed:', error);
      }
      set({ hasSeenGuide: true });
    },
    loadPersistedMessages() {
      if (get()._messagesLoaded) return;
      set({ _messagesLoaded: true });
      const accountId = get().accountId;
      if (accountId === null) return;
      let raw: string | null;
      try {
        raw = localStorage.getItem(aiMessagesKey(accountId));
      } catch (error) {
        console.error('[AiStore] load messages from localStorage failed:', error);
        return;
      }
      if (raw === null) return;
      try {
        const messages = normalizeConversation(JSON.parse(raw));
        if (messages === null) throw new Error('stored conversation is not a list');
        set({ messages });
      } catch (error) {
        console.error('[AiStore] load messages from localStorage failed:', error);
      }
    },
    clearMessages() {
      const accountId = get().accountId;
      try {
        if (accountId !== null) localStorage.removeItem(aiMessagesKey(accountId));
      } catch (error) {
        console.error('[AiStore] clear messages failed:', error);
      }
      set({ messages: [], draftMessageId: null });
    },

    async sendMessage(text) {
      const before = get().messages;
      const userMessage: AiMessage = { id: shortId(), role: 'user', content: text, timestamp: Date.now() };
      set({
        messages: [...before, userMessage],
        isLoading: true,
        currentDraft: null,
        currentSubtasks: null,
        draftMode: null,
        scheduleResult: null,
        draftMessageId: null,
        parentBase: null,
        createdSubtasks: 0,
      });
      save();
      const context = { messages: before.slice(-CONTEXT_MESSAGES).map(({ role, content }) => ({ role, content })) };
      const intent = detectAiIntent(text);
      const alive = current();

      try {
        if (intent === 'parse') {
          const placeholder = assistantMessage('');
          append(placeholder);
          let streamed = '';
          for await (const chunk of aiApi.parseTaskStream(text)) {
            if (!alive()) return;
            if (isRecord(chunk) && typeof chunk.content === 'string') streamed += chunk.content;
            if (get().messages.find((m) => m.id === placeholder.id)?.content !== THINKING_TEXT) {
              patchMessage(placeholder.id, { content: THINKING_TEXT });
            }
          }
          if (!alive()) return;
          showDraft(extractTaskDraft(streamed), placeholder.id);
          return;
        }

        const answer = await aiApi.chat(text, context);
        if (!alive()) return;
        if (!isRecord(answer) || answer.success !== true || !isRecord(answer.data)) {
          set({ isLoading: false });
          return;
        }
        const said = answer.data.intent;
        const effective = typeof said === 'string' && said ? said : intent;
        const payload = answer.data.result;
        if (effective === 'schedule') {
          const schedule = normalizeSchedule(payload);
          if (!schedule) throw new Error('invalid schedule');
          endTurn(assistantMessage(SCHEDULE_READY_TEXT, { schedule }), { scheduleResult: schedule });
        } else if (effective === 'breakdown') {
          const breakdown = normalizeBreakdown(payload);
          if (!breakdown) throw new Error('invalid breakdown');
          showBreakdown(breakdown);
        } else {
          showDraft(normalizeTaskDraft(payload));
        }
      } catch (error) {
        console.error('[AiStore] sendMessage failed:', error);
        if (!alive()) return;
        endTurn(assistantMessage(failureText(error)));
      }
    },

    async confirmDraft() {
      const draft = get().currentDraft;
      if (!draft || get().isConfirming) return;
      set({ isConfirming: true });
      const alive = current();
      try {
        await useTaskStore.getState().addTask(taskInputOf(draft));
        if (!alive()) return;
        set({
          currentDraft: null,
          draftMode: null,
          draftMessageId: null,
          messages: [...get().messages, assistantMessage(`✅ 任务「${draft.title.trim()}」已创建成功！`)],
        });
      } finally {
        if (alive()) set({ isConfirming: false });
      }
    },

    discardDraft() {
      set({ currentDraft: null, currentSubtasks: null, draftMode: null, draftMessageId: null, parentBase: null, createdSubtasks: 0 });
    },

    updateDraft(patch) {
      const { currentDraft, draftMessageId, messages } = get();
      if (!currentDraft) return;
      const next = applyDraftPatch(currentDraft, patch);
      const target = draftMessageId ? messages.find((m) => m.id === draftMessageId && m.taskDraft) : undefined;
      if (!target) {
        set({ currentDraft: next });
        return;
      }
      set({
        currentDraft: next,
        messages: messages.map((m) => (m === target ? { ...m, taskDraft: applyDraftPatch(m.taskDraft!, patch) } : m)),
      });
      save();
    },

    async confirmBreakdown() {
      const { currentSubtasks: breakdown, currentDraft: draft, isConfirming } = get();
      if (!breakdown || breakdown.subtasks.length === 0 || isConfirming) return;
      const due = parseDate(draft?.dueDate ?? null);
      if (!draft || !due) throw new Error(DUE_REQUIRED_TEXT);
      set({ isConfirming: true });
      const alive = current();
      try {
        const tasks = useTaskStore.getState();
        let parentId = breakdown.parentTask?.id ?? null;
        if (parentId) {
          const patch = changedFields(get().parentBase, draft);
          if (Object.keys(patch).length > 0) await tasks.updateTask(parentId, patch);
          set({ parentBase: draft });
        } else {
          const parent = await tasks.addTask(taskInputOf(draft));
          parentId = parent.id;
          set({
            parentBase: draft,
            currentSubtasks: { ...breakdown, parentTask: { ...breakdown.parentTask, id: parentId } },
          });
        }

        const pending = get().currentSubtasks?.subtasks ?? [];
        const slots = packSubtasks(due, pending.map((st) => st.duration));
        for (let i = 0; i < pending.length; i++) {
          if (!alive()) return;
          const st = pending[i];
          await tasks.addTask({
            title: st.title,
            duration: st.duration ?? null,
            importance: st.importance ?? 'medium',
            parentId,
            startDate: slots[i].start.toISOString(),
            dueDate: slots[i].end.toISOString(),
          });
          const current = get().currentSubtasks;
          set({
            currentSubtasks: current ? { ...current, subtasks: current.subtasks.slice(1) } : current,
            createdSubtasks: get().createdSubtasks + 1,
          });
        }

        if (!alive()) return;
        const title = breakdown.parentTask?.title ?? '未命名';
        const n = get().createdSubtasks;
        set({
          currentDraft: null,
          currentSubtasks: null,
          draftMode: null,
          parentBase: null,
          createdSubtasks: 0,
          messages: [...get().messages, assistantMessage(`✅ 已创建父任务「${title}」及 ${n} 个子任务！`)],
        });
      } finally {
        if (alive()) set({ isConfirming: false });
      }
    },

    async generateSchedule() {
      set({ isScheduleLoading: true });
      const alive = current();
      try {
        const answer = await aiApi.generateSchedule();
        if (!alive()) return;
        const schedule = isRecord(answer) && answer.success === true ? normalizeSchedule(answer.data) : null;
        if (!schedule) {
          set({ scheduleResult: null });
          const said = isRecord(answer) && typeof answer.message === 'string' && answer.message ? answer.message : '';
          throw new ScheduleRefusedError(said || SCHEDULE_REFUSED_TEXT);
        }
        set({ scheduleResult: schedule });
      } catch (error) {
        console.error('[AiStore] generateSchedule failed:', error);
        throw error;
      } finally {
        if (alive()) set({ isScheduleLoading: false });
      }
    },

    showSchedule(result) {
      set({ scheduleResult: result, isScheduleShown: true });
    },

    hideSchedule() {
      set({ isScheduleShown: false });
    },

    async adoptSchedule(id, patch) {
      await taskApi.update(id, patch ?? {});
    },

    switchAccount(accountId) {
      if (accountId === get().accountId) return;
      generation++;
      set({ ...ACCOUNT_FREE_STATE, accountId });
      // An open panel shows the new account's own conversation at once.
      if (get().isOpen) get().loadPersistedMessages();
    },
  };
});

// The conversation follows the account signed in to this window.
useAuthStore.subscribe((state, previous) => {
  const next = state.user?.id ?? null;
  if (next !== (previous.user?.id ?? null)) useAiStore.getState().switchAccount(next);
});
