// The task editor: one form that creates a task or edits the selected one,
// with its reminders and, in edit mode, its subtasks, parent, dependencies
// and completion history.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type CSSProperties, type ReactNode } from 'react';
import { flushSync } from 'react-dom';
import { Button } from '../../foundation/ui/Button';
import { DateTimePicker } from '../../foundation/ui/DateTimePicker';
import { Input } from '../../foundation/ui/Input';
import { Tag } from '../../foundation/ui/Tag';
import { classNames } from '../../foundation/ui/classNames';
import { taskApi } from '../api/taskApi';
import { parseQuickInput } from '../capture/parser';
import { parseDate, toLocalInputValue } from '../model/time';
import type { Reminder, Task, TaskList, TaskState } from '../model/types';
import { useTaskStore } from '../store/taskStore';
import {
  DURATION_OPTIONS,
  IMPORTANCE_OPTIONS,
  MESSAGES,
  NEW_REMINDER,
  REMINDER_TYPE_OPTIONS,
  REPEAT_OPTIONS,
  STATUS_OPTIONS,
  createForm,
  editForm,
  emptyForm,
  hasErrors,
  validateForm,
  withChecklistItem,
  withDuration,
  withStart,
  withStatus,
  withTag,
  type FormErrors,
  type ReminderDraft,
  type TaskForm,
} from './form';
import { newProgress, saveTask, type SaveProgress } from './save';
import { CompletionHistory } from './sections/CompletionHistory';
import { DependencyPicker } from './sections/DependencyPicker';
import { ParentTaskPicker, parentCandidates } from './sections/ParentTaskPicker';
import { SubtaskSection } from './sections/SubtaskSection';
import { afterShown } from './sections/afterShown';
import { useCurrent } from './sections/useCurrent';
import { markVisibleFrame } from '../../foundation/frameMark';

export type TaskModalMode = 'create' | 'edit';

export interface TaskModalProps {
  mode: TaskModalMode;
  onClose(): void;
  hideCloseButton?: boolean;
  style?: CSSProperties;
  /** ISO text of the default due time (create mode). */
  defaultDue?: string | null;
  defaultListId?: string | null;
  /**
   * Drawn ahead, before it is given its task (a prepared window): an empty
   * edit form, unseen, that reads no task, reaches nothing and marks nothing.
   */
  held?: boolean;
}

type RemindersState = 'loading' | 'loaded' | 'failed';
type Lookup = 'found' | 'loading' | 'missing';

const HINT_PREFIX = '识别到时间：';
const NO_TASKS: Task[] = [];
const NO_LISTS: TaskList[] = [];
// The edit sections of a held form are drawn for no task (what they read of one).
const NO_TASK = { id: '', title: '', taskState: 'todo', dueDate: null, listId: null, recurrenceRule: null } as Task;
// What a held form is filled with once, unseen: a value in every field.
const SAMPLE_FORM: TaskForm = {
  ...emptyForm(),
  title: '·',
  description: '·',
  importance: 'high',
  start: '2000-01-01T09:00',
  due: '2000-01-01T10:00',
  duration: 'custom',
  tags: ['·'],
  status: 'done',
  completedAt: '2000-01-01T10:00',
  checklist: [{ id: '·', text: '·', checked: true, order: 0 }],
  repeat: true,
  freq: 'weekly',
  reminders: [{ type: 'before_start', offset: '5' }],
};

function Row({ label, children, className }: { label: string; children: ReactNode; className?: string }) {
  return (
    <div className={classNames('flex gap-3 items-start', className)}>
      <span className="w-14 shrink-0 pt-2 text-sm text-slate-500 dark:text-slate-400">{label}</span>
      <div className="flex-1 min-w-0">{children}</div>
    </div>
  );
}

function Choice({ active, onClick, children, style }: { active: boolean; onClick(): void; children: ReactNode; style?: CSSProperties }) {
  return (
    <button
      type="button"
      aria-pressed={active}
      onClick={onClick}
      style={style}
      className={classNames(
        'h-8 px-3 rounded-lg text-sm border transition-colors',
        active
          ? 'border-primary-500 bg-primary-500 text-white'
          : 'border-slate-200 dark:border-slate-600 text-slate-600 dark:text-slate-300 hover:bg-slate-50 dark:hover:bg-slate-700',
      )}
    >
      {children}
    </button>
  );
}

const selectClass =
  'h-9 px-2 text-sm rounded-lg border border-slate-200 dark:border-slate-600 bg-white dark:bg-slate-800 text-slate-800 dark:text-slate-100 dark:[color-scheme:dark] outline-none focus:border-primary-500';
const smallInputClass =
  'flex-1 h-9 px-3 text-sm rounded-lg border border-slate-200 dark:border-slate-600 bg-white dark:bg-slate-800 text-slate-800 dark:text-slate-100 outline-none focus:border-primary-500';

/** Enter (outside an input method's composition) runs `action`. */
const onEnter = (action: () => void) => (e: React.KeyboardEvent) => {
  if (e.key === 'Enter' && !e.nativeEvent.isComposing) {
    e.preventDefault();
    action();
  }
};

export function TaskModal({ mode, onClose, hideCloseButton, style, defaultDue, defaultListId, held = false }: TaskModalProps) {
  // Held, it reads nothing of the store: a store change does not draw it again.
  const selectedTaskId = useTaskStore((s) => (held ? null : s.selectedTaskId));
  const tasks = useTaskStore((s) => (held ? NO_TASKS : s.tasks));
  const lists = useTaskStore((s) => (held ? NO_LISTS : s.lists));
  const storeDefaultDue = useTaskStore((s) => (held ? null : s.createModalDefaultDueDate));
  const storeDefaultList = useTaskStore((s) => (held ? null : s.createModalDefaultListId));

  const task = !held && mode === 'edit' && selectedTaskId ? tasks.find((t) => t.id === selectedTaskId) : undefined;
  const parent = task?.parentId ? tasks.find((t) => t.id === task.parentId) : undefined;
  const subtasks = useMemo(() => (task ? tasks.filter((t) => t.parentId === task.id) : []), [tasks, task?.id]);
  const taskKey = mode === 'edit' ? (task?.id ?? null) : null;

  const effectiveDue = defaultDue || storeDefaultDue || null;
  const baseDate = useMemo(() => parseDate(effectiveDue) ?? undefined, [effectiveDue]);

  const formRef = useRef<TaskForm>(emptyForm());
  const [form, setFormState] = useState<TaskForm>(formRef.current);
  const setForm = useCallback((next: TaskForm | ((f: TaskForm) => TaskForm)) => {
    formRef.current = typeof next === 'function' ? next(formRef.current) : next;
    setFormState(formRef.current);
  }, []);

  const [errors, setErrors] = useState<FormErrors>({});
  const [errorBar, setErrorBar] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const [hint, setHint] = useState('');
  const [tagEntry, setTagEntry] = useState('');
  const [checkEntry, setCheckEntry] = useState('');
  const [parentSearch, setParentSearch] = useState('');
  const [remindersState, setRemindersState] = useState<RemindersState>('loaded');
  const [lookup, setLookup] = useState<Lookup>('found');
  const progress = useRef<SaveProgress>(newProgress());
  // The form and the task as loaded (edit mode), to save only what changed since.
  const loaded = useRef<{ form: TaskForm; task: Task } | null>(null);
  const savingRef = useRef(false);
  const currentKey = useCurrent(taskKey);

  const titleRef = useRef<HTMLInputElement>(null);
  const dueRef = useRef<HTMLInputElement>(null);
  const repeatRef = useRef<HTMLSelectElement>(null);

  // Loading: the form follows the edited task (or the create defaults),
  // filled in the render that first shows it.
  const formKey = held ? null : `${mode}:${taskKey ?? ''}`;
  const [filledFor, setFilledFor] = useState<string | null>(null);
  if (filledFor !== formKey) {
    setFilledFor(formKey);
    setErrors({});
    setErrorBar(null);
    setHint('');
    setTagEntry('');
    setCheckEntry('');
    if (formKey !== null && mode === 'create') {
      setForm(createForm({ defaultDue: effectiveDue, defaultListId: defaultListId || storeDefaultList, firstListId: lists[0]?.id }));
      setRemindersState('loaded');
    } else if (formKey !== null && task) {
      setForm(editForm(task));
      setParentSearch(parent?.title ?? '');
      setRemindersState('loading');
    }
  }

  // The task's reminders, and what a save compares with.
  useLayoutEffect(() => {
    if (formKey === null) return;
    if (typeof performance !== 'undefined') performance.mark?.('task-modal:load');
    if (mode === 'create') {
      progress.current = newProgress([]);
      loaded.current = null;
      return;
    }
    if (!task) return;
    loaded.current = { form: formRef.current, task };
    progress.current = newProgress(null);
    const id = task.id;
    // Asked for once the form is on screen.
    return afterShown(() =>
      taskApi
        .getReminders(id)
        .then((answer) => {
          if (currentKey.current !== id) return;
          const records = (Array.isArray(answer) ? answer : []).filter(
            (r): r is Reminder => !!r && typeof r === 'object' && typeof (r as Reminder).id === 'string',
          );
          progress.current.reminders = records;
          setForm((f) => ({ ...f, reminders: records.map((r) => ({ type: r.type, offset: String(r.offsetMinutes ?? 0) })) }));
          setRemindersState('loaded');
        })
        .catch((error: unknown) => {
          if (currentKey.current !== id) return;
          console.error('[TaskModal] getReminders failed:', error);
          setRemindersState('failed');
        }),
    );
    // Only when the form is filled afresh, not on every store update.
  }, [formKey]);

  // Edit mode whose task the store does not hold: reload once, then give up.
  useEffect(() => {
    if (held || mode !== 'edit') return;
    if (task) {
      setLookup('found');
      return;
    }
    if (!selectedTaskId) {
      setLookup('missing');
      return;
    }
    let active = true;
    setLookup('loading');
    useTaskStore
      .getState()
      .loadFromApi()
      .finally(() => {
        if (!active) return;
        const found = useTaskStore.getState().tasks.some((t) => t.id === selectedTaskId);
        setLookup(found ? 'found' : 'missing');
      });
    return () => {
      active = false;
    };
    // Only a change of the wanted task starts another lookup.
  }, [held, mode, selectedTaskId, !!task]);

  // Held, the form is filled with a sample and emptied again, unseen and in
  // one go, so that the code filling it at the hand-over has run once before
  // (its first run is the slow one).
  useEffect(() => {
    if (!held) return;
    const timer = setTimeout(() => {
      flushSync(() => {
        setForm(SAMPLE_FORM);
        setRemindersState('loading');
      });
      flushSync(() => {
        setForm(emptyForm());
        setRemindersState('loaded');
      });
    }, 0);
    return () => clearTimeout(timer);
  }, [held]);

  // Held too: the title is focused already when the form is filled.
  useEffect(() => {
    titleRef.current?.focus();
  }, [held, taskKey]);

  const close = useCallback(() => {
    if (!savingRef.current) onClose();
  }, [onClose]);

  // Esc closes, unless it closes a date popover or a list first.
  useEffect(() => {
    if (held) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape' || event.defaultPrevented) return;
      if (document.querySelector('[role=dialog][aria-label="选择日期时间"]')) return;
      close();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [held, close]);

  const missing = !held && mode === 'edit' && !task;
  const ready = !held && (mode === 'create' || (!!task && remindersState !== 'loading'));

  // Marks for the benchmarks: the frame that first shows the form with its
  // task (asked for as the form is put in place), and the form complete with
  // its reminders.
  const formShown = !held && (mode === 'create' || !!task);
  useLayoutEffect(() => {
    if (formShown) markVisibleFrame('task-modal:drawn');
  }, [formShown, taskKey]);
  useEffect(() => {
    if (ready && typeof performance !== 'undefined') performance.mark?.('task-modal:ready');
  }, [ready, taskKey]);

  const changeTitle = (title: string) => {
    setForm((f) => ({ ...f, title }));
    if (errors.title) setErrors((e) => ({ ...e, title: undefined }));
    if (mode !== 'create' || title.length <= 2) return;
    const parsed = parseQuickInput(title, baseDate);
    const found = parsed.startDate ?? parsed.dueDate;
    if (!found) {
      setHint('');
      return;
    }
    const local = toLocalInputValue(found);
    setHint(HINT_PREFIX + local.replace('T', ' '));
    // 周五前 names the deadline and leaves the start as it is.
    setForm((f) => (parsed.dueDate ? { ...f, due: local } : withStart(f, local)));
  };

  const addTag = () => {
    const next = withTag(formRef.current, tagEntry);
    if (!next) return;
    setForm(next);
    setTagEntry('');
  };

  const addChecklistItem = () => {
    const next = withChecklistItem(formRef.current, checkEntry);
    setCheckEntry('');
    if (next) setForm(next);
  };

  const updateReminder = (index: number, change: Partial<ReminderDraft>) =>
    setForm((f) => ({ ...f, reminders: f.reminders.map((r, i) => (i === index ? { ...r, ...change } : r)) }));

  const save = async () => {
    if (savingRef.current || missing) return;
    const current = formRef.current;
    const found = validateForm(current);
    setErrors(found);
    if (hasErrors(found)) {
      if (found.title) titleRef.current?.focus();
      else if (found.due) dueRef.current?.focus();
      else repeatRef.current?.focus();
      return;
    }
    savingRef.current = true;
    setSaving(true);
    setErrorBar(null);
    const store = useTaskStore.getState();
    try {
      await saveTask(
        { mode, form: current, task, order: store.tasks.length, loaded: loaded.current ?? undefined },
        progress.current,
        {
          addTask: (input) => useTaskStore.getState().addTask(input),
          updateTask: (id, patch) => useTaskStore.getState().updateTask(id, patch),
          createReminder: (id, input) => taskApi.createReminder(id, input),
          deleteReminder: (id, reminderId) => taskApi.deleteReminder(id, reminderId),
        },
      );
      savingRef.current = false;
      setSaving(false);
      onClose();
    } catch (failure) {
      savingRef.current = false;
      setSaving(false);
      setErrorBar(failure instanceof Error && failure.message ? failure.message : MESSAGES.saveFailed);
    }
  };

  const statusChange = (status: TaskState) => setForm((f) => withStatus(f, status, task));
  const showDue = (form.duration === 'custom' && !form.allDay) || !!errors.due;
  const doneCount = form.checklist.filter((i) => i.checked).length;
  const candidates = useMemo(() => (task ? parentCandidates(tasks, task.id) : []), [tasks, task?.id]);
  const repeatValue = form.repeat ? form.freq : 'none';
  const heading = mode === 'create' ? '新建任务' : '编辑任务';
  const sectionsTask = task ?? (held ? NO_TASK : undefined);

  return (
    <div
      data-testid="task-modal"
      data-ready={ready ? 'true' : 'false'}
      style={held ? { ...style, opacity: 0 } : style}
      aria-hidden={held || undefined}
      className="flex-1 flex flex-col min-h-0 bg-white dark:bg-slate-900 text-slate-800 dark:text-slate-100"
    >
      <header className="shrink-0 flex items-center gap-2 px-5 h-14 border-b border-slate-100 dark:border-slate-800">
        {task && parent ? (
          <nav data-testid="task-path" className="flex items-center gap-1.5 min-w-0 text-sm">
            <button
              type="button"
              title="点击查看父任务"
              onClick={() => useTaskStore.getState().setSelectedTask(parent.id)}
              className="inline-flex items-center gap-1 min-w-0 text-primary-600 hover:underline"
            >
              <span aria-hidden="true">📁</span>
              <span className="truncate">{parent.title}</span>
            </button>
            <span className="text-slate-400">/</span>
            <span className="truncate font-medium">{task.title}</span>
          </nav>
        ) : (
          <h2 className="text-base font-semibold">{heading}</h2>
        )}
        <div className="flex-1" />
        {!hideCloseButton && (
          <button type="button" aria-label="关闭" onClick={close} className="w-8 h-8 rounded-md text-slate-400 hover:bg-slate-100 dark:hover:bg-slate-800">
            ✕
          </button>
        )}
      </header>

      <div className="flex-1 min-h-0 overflow-y-auto px-5 py-4 space-y-4">
        {missing ? (
          <p data-testid="task-missing" className="py-10 text-center text-slate-400">
            {lookup === 'missing' ? MESSAGES.notFound : '加载中...'}
          </p>
        ) : (
          <>
            <div>
              <Input
                ref={titleRef}
                data-testid="task-title-input"
                value={form.title}
                onChange={(e) => changeTitle(e.target.value)}
                onKeyDown={onEnter(() => void save())}
                placeholder="请输入任务标题，如：下午3点开会"
                error={errors.title}
                size="lg"
                aria-label="任务标题"
              />
              {hint && (
                <p data-testid="time-hint" className="mt-1 text-xs text-primary-600">
                  {hint}
                </p>
              )}
            </div>

            <Row label="开始">
              <div className="flex items-center gap-3">
                <DateTimePicker
                  data-testid="start-input"
                  value={form.start}
                  onChange={(v) => setForm((f) => withStart(f, v))}
                  aria-label="开始时间"
                  className="flex-1"
                />
                <label className="inline-flex items-center gap-1.5 text-sm whitespace-nowrap">
                  <input type="checkbox" checked={form.allDay} onChange={(e) => setForm((f) => ({ ...f, allDay: e.target.checked }))} />
                  全天
                </label>
              </div>
            </Row>

            {!form.allDay && (
              <Row label="时长">
                <div className="flex flex-wrap gap-2">
                  {DURATION_OPTIONS.map((o) => (
                    <Choice key={String(o.value)} active={form.duration === o.value} onClick={() => setForm((f) => withDuration(f, o.value))}>
                      {o.label}
                    </Choice>
                  ))}
                </div>
              </Row>
            )}

            {showDue && (
              <Row label="截止">
                <DateTimePicker
                  ref={dueRef}
                  data-testid="due-input"
                  value={form.due}
                  onChange={(v) => {
                    setForm((f) => ({ ...f, due: v }));
                    if (errors.due) setErrors((e) => ({ ...e, due: undefined }));
                  }}
                  aria-label="截止时间"
                />
                {errors.due && <p className="mt-1 text-[12px] text-[#EF4444]">{errors.due}</p>}
              </Row>
            )}

            <Row label="提醒">
              <div className="space-y-2">
                {remindersState === 'loading' && <p className="pt-2 text-xs text-slate-400">加载中...</p>}
                {remindersState === 'failed' && <p className="pt-2 text-xs text-red-500">提醒加载失败，保存时不会修改提醒</p>}
                {form.reminders.map((r, i) => (
                  <div key={i} data-testid="reminder-row" className="flex items-center gap-2">
                    <select
                      aria-label="提醒类型"
                      value={r.type}
                      onChange={(e) => updateReminder(i, { type: e.target.value as ReminderDraft['type'] })}
                      className={selectClass}
                    >
                      {REMINDER_TYPE_OPTIONS.map((o) => (
                        <option key={o.value} value={o.value}>
                          {o.label}
                        </option>
                      ))}
                    </select>
                    <input
                      type="number"
                      min={0}
                      step={1}
                      aria-label="提前分钟数"
                      value={r.offset}
                      onChange={(e) => updateReminder(i, { offset: e.target.value.replace(/[^\d]/g, '') })}
                      className="w-20 h-9 px-2 text-sm rounded-lg border border-slate-200 dark:border-slate-600 bg-white dark:bg-slate-800"
                    />
                    <span className="text-sm text-slate-500">分钟</span>
                    <button
                      type="button"
                      aria-label="删除提醒"
                      onClick={() => setForm((f) => ({ ...f, reminders: f.reminders.filter((_, j) => j !== i) }))}
                      className="text-slate-400 hover:text-red-500"
                    >
                      ✕
                    </button>
                  </div>
                ))}
                {remindersState === 'loaded' && (
                  <button
                    type="button"
                    onClick={() => setForm((f) => ({ ...f, reminders: [...f.reminders, { ...NEW_REMINDER }] }))}
                    className="h-8 text-sm text-primary-600 hover:underline"
                  >
                    + 添加提醒
                  </button>
                )}
              </div>
            </Row>

            <Row label="重要度">
              <div className="flex gap-2">
                {IMPORTANCE_OPTIONS.map((o) => {
                  const active = form.importance === o.value;
                  return (
                    <button
                      key={o.value}
                      type="button"
                      aria-pressed={active}
                      onClick={() => setForm((f) => ({ ...f, importance: o.value }))}
                      style={active ? { backgroundColor: o.color, borderColor: o.color, color: '#FFFFFF' } : { borderColor: o.color, color: o.color }}
                      className="h-8 px-3 rounded-lg text-sm border"
                    >
                      {o.label}
                    </button>
                  );
                })}
              </div>
            </Row>

            {mode === 'edit' && (
              <Row label="状态">
                <div className="flex flex-wrap items-center gap-3">
                  <select aria-label="状态" value={form.status} onChange={(e) => statusChange(e.target.value as TaskState)} className={selectClass}>
                    {STATUS_OPTIONS.map((o) => (
                      <option key={o.value} value={o.value}>
                        {o.label}
                      </option>
                    ))}
                  </select>
                  {form.status === 'done' && (
                    <DateTimePicker
                      value={form.completedAt}
                      onChange={(v) => setForm((f) => ({ ...f, completedAt: v }))}
                      aria-label="完成时间"
                      className="flex-1"
                    />
                  )}
                </div>
              </Row>
            )}

            {lists.length > 0 && (
              <Row label="清单">
                <div className="flex flex-wrap gap-2">
                  <Choice active={!form.listId} onClick={() => setForm((f) => ({ ...f, listId: '' }))}>
                    无清单
                  </Choice>
                  {lists.map((l) => (
                    <Choice key={l.id} active={form.listId === l.id} onClick={() => setForm((f) => ({ ...f, listId: l.id }))}>
                      {l.name}
                    </Choice>
                  ))}
                </div>
              </Row>
            )}

            <Row label="标签">
              <div className="space-y-2">
                <div className="flex gap-2">
                  <input value={tagEntry} onChange={(e) => setTagEntry(e.target.value)} onKeyDown={onEnter(addTag)} placeholder="输入标签，按回车添加" className={smallInputClass} />
                  <Button type="button" variant="secondary" size="sm" className="h-9" onClick={addTag}>
                    添加
                  </Button>
                </div>
                {form.tags.length > 0 && (
                  <div className="flex flex-wrap gap-1.5">
                    {form.tags.map((tag) => (
                      <Tag key={tag} label={tag} onRemove={() => setForm((f) => ({ ...f, tags: f.tags.filter((t) => t !== tag) }))} />
                    ))}
                  </div>
                )}
              </div>
            </Row>

            <Row label="检查清单">
              <div className="space-y-1.5">
                {form.checklist.map((item) => (
                  <div key={item.id} data-testid="checklist-row" className="group flex items-center gap-2">
                    <input
                      type="checkbox"
                      checked={item.checked}
                      aria-label={`勾选 ${item.text}`}
                      onChange={(e) =>
                        setForm((f) => ({ ...f, checklist: f.checklist.map((c) => (c.id === item.id ? { ...c, checked: e.target.checked } : c)) }))
                      }
                    />
                    <input
                      value={item.text}
                      aria-label="检查项"
                      onChange={(e) =>
                        setForm((f) => ({ ...f, checklist: f.checklist.map((c) => (c.id === item.id ? { ...c, text: e.target.value } : c)) }))
                      }
                      className={classNames('flex-1 h-8 px-2 text-sm rounded-md bg-transparent border border-transparent hover:border-slate-200 focus:border-primary-500 outline-none', item.checked && 'line-through text-slate-400')}
                    />
                    <button
                      type="button"
                      aria-label={`删除 ${item.text}`}
                      onClick={() => setForm((f) => ({ ...f, checklist: f.checklist.filter((c) => c.id !== item.id) }))}
                      className="opacity-0 group-hover:opacity-100 focus:opacity-100 text-slate-400 hover:text-red-500"
                    >
                      ✕
                    </button>
                  </div>
                ))}
                <div className="flex gap-2">
                  <input value={checkEntry} onChange={(e) => setCheckEntry(e.target.value)} onKeyDown={onEnter(addChecklistItem)} placeholder="添加检查项..." className={smallInputClass} />
                  <Button type="button" variant="secondary" size="sm" className="h-9" onClick={addChecklistItem}>
                    添加
                  </Button>
                </div>
                {form.checklist.length > 0 && (
                  <p className="text-xs text-slate-500">
                    {doneCount}/{form.checklist.length} 完成
                  </p>
                )}
              </div>
            </Row>

            <Row label="重复">
              <select
                ref={repeatRef}
                aria-label="重复"
                value={repeatValue}
                onChange={(e) => {
                  const value = e.target.value;
                  setForm((f) => (value === 'none' ? { ...f, repeat: false } : { ...f, repeat: true, freq: value }));
                  if (errors.recurrence) setErrors((er) => ({ ...er, recurrence: undefined }));
                }}
                className={selectClass}
              >
                {REPEAT_OPTIONS.map((o) => (
                  <option key={o.value} value={o.value}>
                    {o.label}
                  </option>
                ))}
                {form.repeat && !REPEAT_OPTIONS.some((o) => o.value === form.freq) && <option value={form.freq}>{form.freq}</option>}
              </select>
              {errors.recurrence && <p className="mt-1 text-[12px] text-[#EF4444]">{errors.recurrence}</p>}
            </Row>

            <Row label="描述">
              <textarea
                value={form.description}
                onChange={(e) => setForm((f) => ({ ...f, description: e.target.value }))}
                placeholder="添加描述（支持 Markdown）..."
                rows={4}
                aria-label="描述"
                className="w-full px-3 py-2 text-sm rounded-lg border border-slate-200 dark:border-slate-600 bg-white dark:bg-slate-800 outline-none focus:border-primary-500 resize-y"
              />
            </Row>

            {mode === 'edit' && sectionsTask && (
              <div className="space-y-4 pt-2 border-t border-slate-100 dark:border-slate-800">
                <SubtaskSection key={sectionsTask.id} task={sectionsTask} subtasks={subtasks} onError={setErrorBar} />
                <section className="space-y-2">
                  <h3 className="text-sm font-medium text-slate-700 dark:text-slate-200">父任务</h3>
                  <ParentTaskPicker
                    candidates={candidates}
                    parentId={form.parentId}
                    searchText={parentSearch}
                    onSearchChange={setParentSearch}
                    onSelect={(id, title) => {
                      setForm((f) => ({ ...f, parentId: id }));
                      setParentSearch(title);
                    }}
                    onClear={() => {
                      setForm((f) => ({ ...f, parentId: '' }));
                      setParentSearch('');
                    }}
                  />
                </section>
                <section className="space-y-2">
                  <h3 className="text-sm font-medium text-slate-700 dark:text-slate-200">前置依赖</h3>
                  <DependencyPicker taskId={sectionsTask.id} tasks={tasks} />
                </section>
                {sectionsTask.recurrenceRule && <CompletionHistory taskId={sectionsTask.id} />}
              </div>
            )}
          </>
        )}
      </div>

      {errorBar && (
        <div role="alert" data-testid="task-modal-error" className="shrink-0 mx-5 mb-2 px-3 py-2 rounded-lg bg-red-50 dark:bg-red-900/20 text-sm text-red-600 dark:text-red-300 break-all">
          {errorBar}
        </div>
      )}
      <footer className="shrink-0 flex justify-end gap-2 px-5 py-3 border-t border-slate-100 dark:border-slate-800">
        <Button type="button" variant="secondary" onClick={close}>
          取消
        </Button>
        <Button type="button" data-testid="task-modal-save" onClick={() => void save()} isLoading={saving} disabled={saving || missing}>
          {saving ? '保存中...' : mode === 'create' ? '创建任务' : '保存修改'}
        </Button>
      </footer>
    </div>
  );
}
