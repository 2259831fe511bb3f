// One-line task capture of the main window: "/" or the round "+" button.
import { useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { checkStorage } from '../../foundation/storage';
import { formatClock, formatMonthDay } from '../board/format';
import { useTaskStore } from '../store/taskStore';
import type { TaskInput } from '../model/types';
import { parseQuickInput, type QuickInputResult } from './parser';
import { errorText } from '../../foundation/ui/errorText';

export const CAPTURE_PLACEHOLDER = '输入任务描述，例如：明天下午3点开会';
const FOCUS_DELAY_MS = 50;
const CLOSE_DELAY_MS = 1500;

function canCreateStickyWindow(): boolean {
  return typeof window !== 'undefined' && typeof window.electronAPI?.createStickyWindow === 'function';
}

function isEditableTarget(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  const tag = target.tagName;
  return tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT' || target.isContentEditable;
}

/** Month, day and clock time of a start, such as 3月6日 15:00. */
export function formatPreviewDate(iso: string): string {
  const d = new Date(iso);
  return `${formatMonthDay(d)} ${formatClock(d)}`;
}

function previewOf(text: string): QuickInputResult | null {
  if (!text.trim()) return null;
  const parsed = parseQuickInput(text.trim());
  return parsed.startDate || parsed.dueDate ? parsed : null;
}

type Feedback = { ok: boolean; text: string } | null;

export function QuickCapture() {
  const editorOpen = useTaskStore((s) => s.isCreateModalOpen || s.isEditModalOpen);
  const [open, setOpen] = useState(false);
  const [text, setText] = useState('');
  // Parsed once per change of the text.
  const preview = useMemo(() => previewOf(text), [text]);
  const [feedback, setFeedback] = useState<Feedback>(null);
  const [withSticky, setWithSticky] = useState(false);
  const [submitting, setSubmitting] = useState(false);
  const inputRef = useRef<HTMLInputElement>(null);
  const closeTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  // The text as last typed, read after an await.
  const typedRef = useRef('');

  const openCapture = useCallback(() => {
    if (closeTimer.current) clearTimeout(closeTimer.current);
    closeTimer.current = null;
    setText('');
    typedRef.current = '';
    setFeedback(null);
    setWithSticky(false);
    setOpen(true);
  }, []);

  const close = useCallback(() => {
    if (closeTimer.current) clearTimeout(closeTimer.current);
    closeTimer.current = null;
    setOpen(false);
  }, []);

  useEffect(() => () => {
    if (closeTimer.current) clearTimeout(closeTimer.current);
  }, []);

  useEffect(() => {
    const onKey = (e: globalThis.KeyboardEvent) => {
      if (e.key !== '/' || open || editorOpen || isEditableTarget(e.target)) return;
      e.preventDefault();
      openCapture();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [open, editorOpen, openCapture]);

  useEffect(() => {
    if (open && editorOpen) close();
  }, [open, editorOpen, close]);

  // Escape closes wherever the focus is (the input, the check box, nowhere).
  useEffect(() => {
    if (!open) return;
    const onKey = (e: globalThis.KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.preventDefault();
      close();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [open, close]);

  useEffect(() => {
    if (!open) return;
    const timer = setTimeout(() => inputRef.current?.focus(), FOCUS_DELAY_MS);
    return () => clearTimeout(timer);
  }, [open]);

  const submit = async () => {
    const typed = text;
    const line = typed.trim();
    if (!line || submitting) return;
    setSubmitting(true);
    // The box empties at once: what is typed next is the next task.
    setText('');
    typedRef.current = '';
    // A task that was not kept gives its line back, unless more was typed.
    const giveBack = () => {
      if (typedRef.current !== '') return;
      setText(typed);
      typedRef.current = typed;
    };
    const parsed = parseQuickInput(line);
    // In a list view the task joins that list, as a column's "+" does.
    const listId = useTaskStore.getState().currentListId;
    const input: TaskInput = {
      title: parsed.title,
      startDate: parsed.startDate,
      ...(parsed.dueDate ? { dueDate: parsed.dueDate } : {}),
      importance: 'medium',
      taskState: 'todo',
      isPinned: false,
      ...(listId ? { listId } : {}),
    };
    if (parsed.isRecurring && (parsed.startDate || parsed.dueDate)) {
      input.recurrenceRule = { freq: parsed.recurrencePattern ?? 'daily', interval: 1 };
    }
    try {
      const created = await useTaskStore.getState().addTask(input);
      // Kept on this computer only if the data folder takes it.
      const problem = await checkStorage();
      if (problem) {
        giveBack();
        setFeedback({ ok: false, text: `❌ ${problem}` });
        return;
      }
      const sticky = withSticky && canCreateStickyWindow();
      if (sticky && created?.id) {
        void Promise.resolve(window.electronAPI!.createStickyWindow(created.id)).catch((error: unknown) => {
          console.error('[QuickCapture] create sticky window failed:', error);
        });
      }
      setFeedback({ ok: true, text: sticky ? `✓ 已创建「${parsed.title}」并生成便签` : `✓ 已创建「${parsed.title}」` });
      setWithSticky(false);
      // Text typed since Enter keeps the box open.
      if (typedRef.current !== '') return;
      closeTimer.current = setTimeout(() => {
        closeTimer.current = null;
        setOpen(false);
      }, CLOSE_DELAY_MS);
    } catch (error) {
      const message = errorText(error, '创建失败');
      giveBack();
      setFeedback({ ok: false, text: `❌ ${message}` });
    } finally {
      setSubmitting(false);
    }
  };

  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === 'Enter' && !e.nativeEvent.isComposing) {
      e.preventDefault();
      void submit();
    }
  };

  if (!open) {
    if (editorOpen) return null;
    return (
      <button
        type="button"
        data-testid="quick-capture-button"
        title="快速创建任务 (/)"
        aria-label="快速创建任务"
        onClick={openCapture}
        className="fixed bottom-6 right-6 z-40 w-12 h-12 rounded-full bg-primary-500 hover:bg-primary-600 text-white text-2xl shadow-lg flex items-center justify-center"
      >
        +
      </button>
    );
  }

  return (
    <div className="fixed inset-0 z-50" data-testid="quick-capture">
      <div className="absolute inset-0 bg-black/40 backdrop-blur-sm" onClick={close} />
      <div role="dialog" aria-modal="true" aria-label="快速创建任务" className="absolute left-1/2 top-[20%] -translate-x-1/2 w-full max-w-lg px-4">
        <div className="bg-white dark:bg-slate-800 rounded-2xl shadow-2xl overflow-hidden">
          <div className="flex items-center gap-3 px-4 py-3">
            <span aria-hidden="true" className="text-lg">
              ⚡
            </span>
            <input
              ref={inputRef}
              data-testid="quick-capture-input"
              value={text}
              onChange={(e) => {
                // Typing keeps the box open.
                if (closeTimer.current) clearTimeout(closeTimer.current);
                closeTimer.current = null;
                typedRef.current = e.target.value;
                setText(e.target.value);
                setFeedback(null);
              }}
              onKeyDown={onKeyDown}
              placeholder={CAPTURE_PLACEHOLDER}
              className="flex-1 h-10 bg-transparent text-base text-slate-800 dark:text-slate-100 outline-none"
            />
            {text && <kbd className="px-1.5 py-0.5 rounded border border-slate-200 dark:border-slate-600 text-[10px] text-slate-400">Enter</kbd>}
          </div>
          {preview && (
            <div data-testid="quick-capture-preview" className="flex items-center gap-2 px-4 pb-2 text-xs text-slate-500">
              <span>📝</span>
              <span className="truncate font-medium text-slate-700 dark:text-slate-200">{preview.title}</span>
              <span>|</span>
              <span className="whitespace-nowrap">
                {preview.dueDate ? `截止 ${formatPreviewDate(preview.dueDate)}` : formatPreviewDate(preview.startDate!)}
              </span>
              {preview.isRecurring && <span className="whitespace-nowrap text-primary-600">🔄 重复</span>}
            </div>
          )}
          {canCreateStickyWindow() && (
            <label className="flex items-center gap-2 px-4 pb-2 text-xs text-slate-600 dark:text-slate-300 cursor-pointer">
              <input type="checkbox" checked={withSticky} onChange={(e) => setWithSticky(e.target.checked)} />
              同时创建便签窗口
            </label>
          )}
          {feedback && (
            <div data-testid="quick-capture-feedback" className={`px-4 pb-2 text-sm ${feedback.ok ? 'text-green-600' : 'text-red-600'}`}>
              {feedback.text}
            </div>
          )}
          <div className="flex items-center justify-between px-4 py-2 border-t border-slate-100 dark:border-slate-700 text-[11px] text-slate-400">
            <span>支持自然语言：明天下午3点、每周一早上9点...</span>
            <span>
              <kbd className="px-1 rounded border border-slate-200 dark:border-slate-600">Esc</kbd> 关闭
            </span>
          </div>
        </div>
      </div>
    </div>
  );
}
