// The assistant's conversation panel at the right edge of the main window.
// It starts below the title bar and lies under the toasts.
import { useEffect, useRef, useState, type KeyboardEvent, type ReactNode } from 'react';
import { useAuthStore } from '../../foundation/auth/authStore';
import { requestLogin } from '../../foundation/events';
import { classNames } from '../../foundation/ui/classNames';
import { toast } from '../../foundation/ui/toastStore';
import type { User } from '../../foundation/api/types';
import type { AiMessage, BreakdownResult } from '../model/types';
import { DUE_REQUIRED_TEXT, useAiStore } from '../store/aiStore';
import { useOnline } from '../useOnline';
import { AlertIcon, BinIcon, CloseIcon, SendIcon, SparkleIcon } from '../icons';
import { TaskDraftEditor } from './TaskDraftEditor';

export const EXAMPLE_DRAFT = '下周三前整理竞品分析报告，重点看定价策略';
export const EXAMPLE_BREAKDOWN = '帮我拆解"准备Q2汇报PPT"这个任务';
const BREAKDOWN_FAILED_TEXT = '创建失败，请稍后重试';

export function isGuest(user: User | null): boolean {
  return !user || user.role === 'GUEST';
}

/** Enter sends, except while an input method is composing. */
export function isSendKey(event: Pick<KeyboardEvent, 'key' | 'nativeEvent'>): boolean {
  const native = event.nativeEvent as globalThis.KeyboardEvent | undefined;
  return event.key === 'Enter' && !native?.isComposing && native?.keyCode !== 229;
}

// Below the title bar (40 px) and under the toasts (z 100).
const FRAME = 'fixed right-0 top-10 bottom-0 z-[90] flex flex-col w-[360px] 2xl:w-[420px] max-w-[45vw] bg-white dark:bg-slate-900 border-l border-slate-200 dark:border-slate-800 shadow-2xl';

function Header({ children }: { children: ReactNode }) {
  return (
    <div className="h-12 shrink-0 flex items-center gap-2 px-4 border-b border-slate-200 dark:border-slate-800">
      <span aria-hidden="true">🤖</span>
      <span className="font-semibold text-slate-800 dark:text-slate-100">Quillet AI</span>
      <div className="flex-1" />
      {children}
    </div>
  );
}

const PILL: Record<string, { label: string; className: string }> = {
  high: { label: '高', className: 'bg-red-100 text-red-600 dark:bg-red-900/30 dark:text-red-300' },
  medium: { label: '中', className: 'bg-yellow-100 text-yellow-700 dark:bg-yellow-900/30 dark:text-yellow-300' },
  low: { label: '低', className: 'bg-green-100 text-green-700 dark:bg-green-900/30 dark:text-green-300' },
};

function SubtaskList({ breakdown }: { breakdown: BreakdownResult }) {
  return (
    <div className="mt-2">
      <ol data-testid="subtask-list" className="space-y-1.5">
        {breakdown.subtasks.map((st, i) => {
          const pill = st.importance ? (PILL[st.importance] ?? PILL.low) : null;
          return (
            <li key={i} className="flex items-start gap-2 text-sm">
              <span className="shrink-0 w-5 h-5 rounded-full bg-primary-100 text-primary-600 dark:bg-primary-900/40 dark:text-primary-300 text-xs flex items-center justify-center">
                {i + 1}
              </span>
              <span className="flex-1 min-w-0 whitespace-pre-wrap break-words">{st.title}</span>
              {st.duration !== undefined && <span className="shrink-0 text-xs text-slate-500">{st.duration}分钟</span>}
              {pill && <span className={classNames('shrink-0 px-1.5 rounded-full text-xs', pill.className)}>{pill.label}</span>}
            </li>
          );
        })}
      </ol>
      {breakdown.followUpQuestion && (
        <p className="mt-2 text-xs text-slate-500 whitespace-pre-wrap break-words">💬 {breakdown.followUpQuestion}</p>
      )}
    </div>
  );
}

function Bubble({ message, editable }: { message: AiMessage; editable: boolean }) {
  const updateDraft = useAiStore((s) => s.updateDraft);
  const mine = message.role === 'user';
  return (
    <div data-testid="ai-message" data-role={message.role} className={classNames('flex', mine ? 'justify-end' : 'justify-start')}>
      <div
        className={classNames(
          'max-w-[85%] rounded-2xl px-3.5 py-2 text-sm',
          mine ? 'bg-primary-500 text-white' : 'bg-slate-100 dark:bg-slate-800 text-slate-800 dark:text-slate-100',
        )}
      >
        <p data-testid="ai-message-text" className="whitespace-pre-wrap break-words">
          {message.content}
        </p>
        {message.taskDraft && <TaskDraftEditor draft={message.taskDraft} onUpdate={updateDraft} readOnly={!editable} />}
        {message.subtaskDraft && message.subtaskDraft.subtasks.length > 0 && <SubtaskList breakdown={message.subtaskDraft} />}
        {message.schedule && (
          <button
            type="button"
            data-testid="ai-show-schedule"
            onClick={() => useAiStore.getState().showSchedule(message.schedule!)}
            className="mt-2 inline-flex items-center gap-1.5 h-8 px-3 rounded-lg bg-primary-500 hover:bg-primary-600 text-white text-xs font-medium"
          >
            <SparkleIcon className="w-3.5 h-3.5" />
            查看排程
          </button>
        )}
      </div>
    </div>
  );
}

function LoadingDots() {
  return (
    <div data-testid="ai-loading" className="flex justify-start">
      <div className="flex gap-1 rounded-2xl px-4 py-3 bg-slate-100 dark:bg-slate-800">
        {[0, 150, 300].map((delay) => (
          <span key={delay} className="w-2 h-2 rounded-full bg-slate-400 animate-bounce" style={{ animationDelay: `${delay}ms` }} />
        ))}
      </div>
    </div>
  );
}

function DraftBar() {
  const draft = useAiStore((s) => s.currentDraft);
  const mode = useAiStore((s) => s.draftMode);
  const busy = useAiStore((s) => s.isConfirming);
  const { confirmDraft, discardDraft, confirmBreakdown, updateDraft } = useAiStore.getState();
  if (!draft) return null;
  const blankTitle = !draft.title.trim();

  const create = () => {
    confirmDraft().catch((error: unknown) => console.error('[AiSidePanel] confirm draft failed:', error));
  };
  const createBreakdown = () => {
    if (!draft.dueDate) {
      toast.error(DUE_REQUIRED_TEXT);
      return;
    }
    confirmBreakdown().catch((error: unknown) => {
      toast.error(error instanceof Error && error.message ? error.message : BREAKDOWN_FAILED_TEXT);
    });
  };

  return (
    <div data-testid="ai-draft-bar" className="shrink-0 border-t border-slate-200 dark:border-slate-800 px-4 py-3 space-y-2 max-h-[55%] overflow-y-auto">
      {mode === 'breakdown' && (
        <>
          <p className="text-xs font-medium text-slate-500">父任务（可编辑）</p>
          <TaskDraftEditor draft={draft} onUpdate={updateDraft} />
          {!draft.dueDate && (
            <p data-testid="ai-due-required" className="flex items-center gap-1 text-xs text-red-500">
              <AlertIcon className="w-4 h-4" />
              请先为父任务设置截止时间，才能创建子任务
            </p>
          )}
        </>
      )}
      <div className="flex gap-2">
        {mode === 'breakdown' ? (
          <button
            type="button"
            data-testid="ai-confirm-breakdown"
            disabled={!draft.dueDate || busy || blankTitle}
            onClick={createBreakdown}
            className="flex-1 h-9 rounded-lg bg-primary-500 hover:bg-primary-600 text-white text-sm font-medium disabled:opacity-50 disabled:cursor-not-allowed"
          >
            ✓ 创建父任务及子任务
          </button>
        ) : (
          <button
            type="button"
            data-testid="ai-confirm-draft"
            disabled={busy || blankTitle}
            onClick={create}
            className="flex-1 h-9 rounded-lg bg-primary-500 hover:bg-primary-600 text-white text-sm font-medium disabled:opacity-50 disabled:cursor-not-allowed"
          >
            ✓ 确认创建
          </button>
        )}
        <button
          type="button"
          data-testid="ai-discard-draft"
          disabled={busy}
          onClick={discardDraft}
          className="h-9 px-4 rounded-lg border border-slate-200 dark:border-slate-600 text-sm text-slate-600 dark:text-slate-300 hover:bg-slate-50 dark:hover:bg-slate-800 disabled:opacity-50"
        >
          ✕ 放弃
        </button>
      </div>
    </div>
  );
}

function FullPanel() {
  const messages = useAiStore((s) => s.messages);
  const isLoading = useAiStore((s) => s.isLoading);
  const draftMessageId = useAiStore((s) => s.draftMessageId);
  const draftMode = useAiStore((s) => s.draftMode);
  const online = useOnline();
  const [input, setInput] = useState('');
  const listRef = useRef<HTMLDivElement>(null);
  const { clearMessages, close, sendMessage } = useAiStore.getState();
  const disabled = isLoading || !online;

  useEffect(() => {
    const list = listRef.current;
    if (list) list.scrollTop = list.scrollHeight;
  }, [messages, isLoading]);

  const send = (raw: string) => {
    const text = raw.trim();
    if (!text || useAiStore.getState().isLoading || !online) return;
    setInput('');
    void sendMessage(text);
  };

  const example = (text: string) => {
    setInput(text);
    send(text);
  };

  return (
    <aside data-testid="ai-side-panel" className={FRAME}>
      <Header>
        <button
          type="button"
          title="清空对话"
          aria-label="清空对话"
          onClick={clearMessages}
          className="w-8 h-8 flex items-center justify-center rounded-md text-slate-400 hover:text-red-500 hover:bg-slate-100 dark:hover:bg-slate-800"
        >
          <BinIcon className="w-4 h-4" />
        </button>
        <button
          type="button"
          title="收起"
          aria-label="收起"
          onClick={close}
          className="w-8 h-8 flex items-center justify-center rounded-md text-slate-400 hover:text-slate-700 hover:bg-slate-100 dark:hover:bg-slate-800"
        >
          <CloseIcon className="w-4 h-4" />
        </button>
      </Header>
      <div ref={listRef} data-testid="ai-messages" className="flex-1 min-h-0 overflow-y-auto px-4 py-4 space-y-3">
        {messages.length === 0 && (
          <div className="flex flex-col items-center text-center gap-2 pt-8 px-2 text-slate-500">
            <span className="text-4xl" aria-hidden="true">🤖</span>
            <p className="font-semibold text-slate-700 dark:text-slate-200">AI 任务助手</p>
            <p className="text-sm">用自然语言告诉我你想做什么，我来帮你创建任务、拆解任务或生成排程建议</p>
            <div className="mt-2 flex flex-col gap-2 w-full">
              <button
                type="button"
                disabled={disabled}
                onClick={() => example(EXAMPLE_DRAFT)}
                className="text-left text-sm px-3 py-2 rounded-lg bg-slate-50 dark:bg-slate-800 hover:bg-primary-50 dark:hover:bg-slate-700 disabled:opacity-50"
              >
                💡 "下周三前整理竞品分析报告..."
              </button>
              <button
                type="button"
                disabled={disabled}
                onClick={() => example(EXAMPLE_BREAKDOWN)}
                className="text-left text-sm px-3 py-2 rounded-lg bg-slate-50 dark:bg-slate-800 hover:bg-primary-50 dark:hover:bg-slate-700 disabled:opacity-50"
              >
                🔨 "帮我拆解准备Q2汇报PPT..."
              </button>
            </div>
          </div>
        )}
        {messages.map((m) => (
          <Bubble key={m.id} message={m} editable={draftMode === 'create' && m.id === draftMessageId} />
        ))}
        {isLoading && <LoadingDots />}
      </div>
      <DraftBar />
      <div className="shrink-0 flex items-center gap-2 px-4 py-3 border-t border-slate-200 dark:border-slate-800">
        <input
          type="text"
          data-testid="ai-input"
          value={input}
          disabled={disabled}
          onChange={(e) => setInput(e.target.value)}
          onKeyDown={(e) => {
            if (!isSendKey(e)) return;
            e.preventDefault();
            send(input);
          }}
          placeholder={online ? '输入任务指令，AI帮你创建...' : '离线中，AI功能暂不可用...'}
          className={classNames(
            'flex-1 min-w-0 h-10 px-3 rounded-lg border border-slate-200 dark:border-slate-600 bg-white dark:bg-slate-800 text-sm outline-none focus:ring-2 focus:ring-primary-500/20 disabled:cursor-not-allowed',
            !online && 'opacity-50',
          )}
        />
        <button
          type="button"
          aria-label="发送"
          data-testid="ai-send"
          disabled={disabled}
          onClick={() => send(input)}
          className="w-10 h-10 shrink-0 flex items-center justify-center rounded-lg bg-primary-500 hover:bg-primary-600 text-white disabled:opacity-50 disabled:cursor-not-allowed"
        >
          <SendIcon className="w-4 h-4" />
        </button>
      </div>
    </aside>
  );
}

function LockedPanel() {
  const close = useAiStore((s) => s.close);
  return (
    <aside data-testid="ai-side-panel-locked" className={FRAME}>
      <Header>
        <button
          type="button"
          aria-label="关闭"
          onClick={close}
          className="w-8 h-8 flex items-center justify-center rounded-md text-slate-400 hover:text-slate-700 hover:bg-slate-100 dark:hover:bg-slate-800"
        >
          ✕
        </button>
      </Header>
      <div className="flex-1 flex flex-col items-center justify-center gap-3 text-slate-500">
        <span className="text-4xl" aria-hidden="true">🔒</span>
        <p className="text-sm">登录后即可使用 AI 助手</p>
        <button
          type="button"
          onClick={requestLogin}
          className="h-9 px-5 rounded-lg bg-primary-500 hover:bg-primary-600 text-white text-sm font-medium"
        >
          去登录
        </button>
      </div>
    </aside>
  );
}

export function AiSidePanel() {
  const isOpen = useAiStore((s) => s.isOpen);
  const isCollapsed = useAiStore((s) => s.isCollapsed);
  const guest = useAuthStore((s) => isGuest(s.user));

  if (isCollapsed && !isOpen) {
    return (
      <button
        type="button"
        title="AI 助手"
        aria-label="AI 助手"
        data-testid="ai-edge-button"
        onClick={() => (guest ? requestLogin() : useAiStore.getState().toggleOpen())}
        className="fixed right-0 top-1/2 -translate-y-1/2 z-[80] w-10 h-12 flex items-center justify-center rounded-l-xl bg-primary-500 hover:bg-primary-600 text-white shadow-lg"
      >
        <SparkleIcon className="w-5 h-5" />
      </button>
    );
  }
  return guest ? <LockedPanel /> : <FullPanel />;
}
