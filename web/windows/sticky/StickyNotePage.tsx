// The sticky note of one task (route /sticky?taskId=): edit the title and the
// description, tick subtasks, change the colour and pin state, complete the
// task or tear the note off.
import { useEffect, useMemo, useRef, useState, useSyncExternalStore, type ReactNode } from 'react';
import { emit, getCurrentWindow, isDesktop, listen, type UnlistenFn } from '@platform';
import { noteAddressOf, tasksOfScope, useTaskStore } from '../../tasks/store/taskStore';
import { useDesktopStore, DEFAULT_STICKY_NOTE, type DesktopState, type StickyNoteSettings } from '../desktop/desktopStore';
import { parseDate } from '../../tasks/model/time';
import type { Task } from '../../tasks/model/types';
import { useTakenTask } from './takenTask';
import { markVisibleFrame } from '../../foundation/frameMark';

export const STICKY_COLORS: readonly { label: string; color: string }[] = [
  { label: '浅黄', color: '#FEF9C3' },
  { label: '浅蓝', color: '#DBEAFE' },
  { label: '浅绿', color: '#DCFCE7' },
  { label: '浅粉', color: '#FCE7F3' },
  { label: '白色', color: '#FFFFFF' },
];

const SNAPSHOT_INTERVAL_MS = 30_000;

// The note fills what the window leaves below the banners and never grows
// past it: the window must not scroll, or its scrollbar covers the buttons.
const NOTE_FRAME = 'flex-1 min-h-0 flex flex-col';
const CLOSE_DELAY_MS = 300;

/** The note's task and its subtasks as another window last saved them. */
export function loadTasksFromStorage(taskId: string | null): Task[] {
  return taskId ? tasksOfScope(readSavedTasks(), taskId) : [];
}

function readSavedTasks(): Task[] {
  // The entry of the account signed in to this window.
  const key = useTaskStore.storageKey();
  if (key === null) return [];
  try {
    const raw = localStorage.getItem(key);
    if (!raw) return [];
    const parsed = JSON.parse(raw) as { state?: { tasks?: unknown } } | null;
    const tasks = parsed?.state?.tasks;
    return Array.isArray(tasks) ? tasks.filter((t): t is Task => !!t && typeof t === 'object' && typeof (t as Task).id === 'string') : [];
  } catch (error) {
    console.error('[StickyNotePage] loadTasksFromStorage failed:', error);
    return [];
  }
}

/** Tells every window to reload its tasks from the service. */
function announceChange(): void {
  emit('quillet:store-changed', {}).catch(() => undefined);
}

function bridge() {
  return typeof window !== 'undefined' ? window.electronAPI : undefined;
}

/** Short month, day, two-digit hour and minute in local time, such as 3月5日 09:05. */
export function formatStickyDue(value: string | null | undefined): string {
  const d = parseDate(value ?? null);
  if (!d) return '';
  return d.toLocaleString('zh-CN', { month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit', hour12: false });
}

/** The note's own record; an id such as "constructor" names no inherited member. */
export function stickyRecordOf(state: Pick<DesktopState, 'stickyNotes'>, taskId: string | null): StickyNoteSettings | undefined {
  return taskId !== null && Object.prototype.hasOwnProperty.call(state.stickyNotes, taskId) ? state.stickyNotes[taskId] : undefined;
}

function useSnapshot(taskId: string | null): Task[] {
  // The task store was loaded from the same entry just before: when it holds
  // tasks, they are the snapshot, and the entry is not parsed a second time.
  const [snapshot, setSnapshot] = useState<Task[]>(() => {
    const loaded = useTaskStore.getState().tasks;
    return loaded.length > 0 ? loaded : loadTasksFromStorage(taskId);
  });
  const readFor = useRef(taskId);
  useEffect(() => {
    if (readFor.current !== taskId) {
      readFor.current = taskId;
      // A prepared note given its task: the store has just read the entry.
      const loaded = useTaskStore.getState().tasks;
      setSnapshot(taskId && loaded.some((t) => t.id === taskId) ? loaded : loadTasksFromStorage(taskId));
    }
    // The snapshot shows only while the task store is empty, so the entry (every
    // task of the user) is parsed only then: each 30 s, and at once when the
    // store empties. All windows share one script thread.
    const refresh = () => setSnapshot(loadTasksFromStorage(taskId));
    const timer = setInterval(() => {
      if (useTaskStore.getState().tasks.length === 0) refresh();
    }, SNAPSHOT_INTERVAL_MS);
    const unsubscribe = useTaskStore.subscribe((state, prev) => {
      if (state.tasks.length === 0 && prev.tasks.length > 0) refresh();
    });
    let disposed = false;
    let unlisten: UnlistenFn | null = null;
    listen<{ tasks?: unknown } | null>('quillet:store-sync', (e) => {
      const tasks = e.payload?.tasks;
      setSnapshot(Array.isArray(tasks) && taskId ? tasksOfScope(tasks as Task[], taskId) : []);
    })
      .then((fn) => {
        if (disposed) fn();
        else unlisten = fn;
      })
      .catch(() => undefined);
    return () => {
      disposed = true;
      clearInterval(timer);
      unsubscribe();
      unlisten?.();
    };
  }, [taskId]);
  return snapshot;
}

function subscribeAddress(listener: () => void): () => void {
  window.addEventListener('popstate', listener);
  window.addEventListener('hashchange', listener);
  return () => {
    window.removeEventListener('popstate', listener);
    window.removeEventListener('hashchange', listener);
  };
}

/** The query of the note's address (`#/sticky?…`), followed as it changes. */
function useNoteAddress(): URLSearchParams {
  const hash = useSyncExternalStore(subscribeAddress, () => window.location.hash);
  return useMemo(() => noteAddressOf(hash) ?? new URLSearchParams(), [hash]);
}

function IconButton({ title, onClick, active, children }: { title: string; onClick: () => void; active?: boolean; children: ReactNode }) {
  return (
    <button
      type="button"
      title={title}
      aria-label={title}
      onClick={onClick}
      className={`w-7 h-7 rounded-md flex items-center justify-center hover:bg-black/5 ${active ? 'text-amber-500' : 'text-slate-500'}`}
    >
      {children}
    </button>
  );
}

export function StickyNotePage() {
  const params = useNoteAddress();
  const takenTask = useTakenTask();
  const taskId = params.get('taskId') || takenTask || null;
  // A note prepared ahead, hidden until it is given its task.
  const prepared = !taskId && params.has('prepared');
  const storeTasks = useTaskStore((s) => s.tasks);
  // Only the fields the note shows: a move or resize of the window changes the
  // record but draws nothing here.
  const recordColor = useDesktopStore((s) => stickyRecordOf(s, taskId)?.color);
  const recordOnTop = useDesktopStore((s) => stickyRecordOf(s, taskId)?.alwaysOnTop);
  const snapshot = useSnapshot(taskId);
  const loadAttempted = useRef(false);
  const topmostApplied = useRef(false);

  const source = storeTasks.length > 0 ? storeTasks : snapshot;
  const task = taskId ? source.find((t) => t.id === taskId) : undefined;
  const subtasks = useMemo(() => (task ? source.filter((t) => t.parentId === task.id) : []), [source, task]);

  const color = recordColor || DEFAULT_STICKY_NOTE.color;
  const alwaysOnTop = recordOnTop ?? true;

  const [titleEntry, setTitleEntry] = useState(task?.title ?? '');
  const [descEntry, setDescEntry] = useState(task?.description ?? '');
  const [editingTitle, setEditingTitle] = useState(false);
  const [editingDesc, setEditingDesc] = useState(false);
  // Whether an open field still waits for its save or drop: a blur that
  // arrives after Enter or Escape (the field is closing) does nothing.
  const titlePending = useRef(false);
  const descPending = useRef(false);
  const [paletteOpen, setPaletteOpen] = useState(false);
  const [subtasksOpen, setSubtasksOpen] = useState(false);
  const titleInput = useRef<HTMLInputElement>(null);
  const descInput = useRef<HTMLTextAreaElement>(null);

  useEffect(() => {
    if (!taskId || loadAttempted.current) return;
    const known = snapshot.some((t) => t.id === taskId) || useTaskStore.getState().tasks.some((t) => t.id === taskId);
    if (known) return;
    loadAttempted.current = true;
    useTaskStore
      .getState()
      .loadFromApi()
      .catch((error: unknown) => console.error('[StickyNotePage] loadFromApi failed:', error));
  }, [taskId, snapshot]);

  // The native side builds a note hidden and leaves it to the page to show it
  // once its first content is in place; a prepared note is shown when it is
  // given its task.
  const builtHidden = useRef(!prepared);
  useEffect(() => {
    if (!builtHidden.current || !isDesktop()) return;
    const win = getCurrentWindow();
    win
      .isVisible()
      .then((visible) => (visible ? undefined : win.show().then(() => win.setFocus())))
      .catch(() => undefined);
  }, []);

  // When the task first shows, and the frame that draws it on screen: the
  // benchmarks read these marks.
  const titleShown = useRef(false);
  useEffect(() => {
    if (!task || titleShown.current) return;
    titleShown.current = true;
    performance.mark?.('sticky:title-shown');
    markVisibleFrame('sticky:title-drawn');
  }, [task]);

  useEffect(() => {
    setTitleEntry(task?.title ?? '');
    setDescEntry(task?.description ?? '');
  }, [task?.title, task?.description]);

  // The native side builds every note on top; match a record that says otherwise.
  useEffect(() => {
    if (!task || topmostApplied.current) return;
    topmostApplied.current = true;
    if (recordOnTop === false && taskId) {
      void Promise.resolve(bridge()?.setStickyAlwaysOnTop?.(taskId, false)).catch(() => undefined);
    }
  }, [task, recordOnTop, taskId]);

  useEffect(() => {
    if (editingTitle) {
      titleInput.current?.focus();
      titleInput.current?.select();
    }
  }, [editingTitle]);
  useEffect(() => {
    if (editingDesc) descInput.current?.focus();
  }, [editingDesc]);

  if (prepared) return <div data-testid="sticky-note" className={NOTE_FRAME} style={{ backgroundColor: color }} />;

  if (!task || !taskId) {
    return (
      <div data-testid="sticky-note" className={`${NOTE_FRAME} items-center justify-center gap-3`} style={{ backgroundColor: color }}>
        <p className="text-sm text-slate-500">{taskId ? '任务数据加载中...' : '任务不存在'}</p>
        {taskId && (
          <button
            type="button"
            onClick={() => void Promise.resolve(bridge()?.closeStickyWindow?.(taskId)).catch(() => undefined)}
            className="px-3 py-1 rounded-md text-xs text-slate-600 bg-white/70 hover:bg-white"
          >
            关闭便签
          </button>
        )}
      </div>
    );
  }

  const openTitle = () => {
    titlePending.current = true;
    setEditingTitle(true);
  };
  const openDescription = () => {
    descPending.current = true;
    setEditingDesc(true);
  };

  const saveTitle = async () => {
    if (!titlePending.current) return;
    titlePending.current = false;
    const next = titleEntry.trim();
    if (next && next !== task.title) {
      try {
        await useTaskStore.getState().updateTask(taskId, { title: next });
      } catch {
        titlePending.current = true;
        return; // the store shows the error; the field stays open
      }
      announceChange();
    } else {
      setTitleEntry(task.title);
    }
    setEditingTitle(false);
  };

  const saveDescription = async () => {
    if (!descPending.current) return;
    descPending.current = false;
    const next = descEntry.trim();
    if (next !== (task.description ?? '')) {
      try {
        await useTaskStore.getState().updateTask(taskId, { description: next || null });
      } catch {
        descPending.current = true;
        return;
      }
      announceChange();
    }
    setEditingDesc(false);
  };

  const togglePin = () => {
    const next = !alwaysOnTop;
    useDesktopStore.getState().setStickyAlwaysOnTop(taskId, next);
    void Promise.resolve(bridge()?.setStickyAlwaysOnTop?.(taskId, next)).catch(() => undefined);
  };

  const complete = async () => {
    // Completes, never reopens: the task may have been completed elsewhere already.
    try {
      await useTaskStore.getState().updateTask(taskId, { taskState: 'done' });
    } catch {
      // The store put the task back as it was and its banner says why; the
      // note stays, so a second click tries the same change again.
      if (!useTaskStore.getState().syncError) useTaskStore.setState({ syncError: '同步失败' });
      return;
    }
    announceChange();
    setTimeout(() => {
      void Promise.resolve(bridge()?.closeStickyWindow?.(taskId)).catch(() => undefined);
    }, CLOSE_DELAY_MS);
  };

  const tearOff = () => {
    void Promise.resolve(bridge()?.closeStickyWindow?.(taskId)).catch(() => undefined);
    useDesktopStore.getState().unstickTask(taskId);
  };

  return (
    <div data-testid="sticky-note" className={`${NOTE_FRAME} group relative rounded-md overflow-hidden`} style={{ backgroundColor: color }}>
      <div
        data-tauri-drag-region=""
        data-testid="sticky-drag-strip"
        onMouseDown={(e) => {
          if (e.button === 0 && isDesktop()) getCurrentWindow().startDragging().catch(() => undefined);
        }}
        className="h-5 shrink-0 w-full cursor-grab"
      />
      <div data-testid="sticky-buttons" className="absolute top-0 right-1 z-20 flex items-center gap-0.5 opacity-0 group-hover:opacity-100 transition-opacity duration-200">
        <IconButton title={alwaysOnTop ? '置顶中（点击取消）' : '置顶'} onClick={togglePin} active={alwaysOnTop}>
          <svg viewBox="0 0 24 24" className="w-4 h-4" fill={alwaysOnTop ? 'currentColor' : 'none'} stroke="currentColor" strokeWidth={2} aria-hidden="true">
            <path d="M16 3l5 5-3 1-4 4 1 5-2 2-4-4-5 5-1-1 5-5-4-4 2-2 5 1 4-4z" strokeLinejoin="round" />
          </svg>
        </IconButton>
        <IconButton title="换底色" onClick={() => setPaletteOpen(!paletteOpen)}>
          <svg viewBox="0 0 24 24" className="w-4 h-4" fill="none" stroke="currentColor" strokeWidth={2} aria-hidden="true">
            <circle cx="12" cy="12" r="9" />
            <circle cx="8.5" cy="10" r="1" fill="currentColor" />
            <circle cx="12" cy="7.5" r="1" fill="currentColor" />
            <circle cx="15.5" cy="10" r="1" fill="currentColor" />
          </svg>
        </IconButton>
        <IconButton title="完成任务" onClick={() => void complete()}>
          <svg viewBox="0 0 24 24" className="w-4 h-4" fill="none" stroke="currentColor" strokeWidth={2.5} aria-hidden="true">
            <path d="M5 13l4 4L19 7" />
          </svg>
        </IconButton>
        <IconButton title="撕下便签" onClick={tearOff}>
          <svg viewBox="0 0 24 24" className="w-4 h-4" fill="none" stroke="currentColor" strokeWidth={2} aria-hidden="true">
            <path d="M6 6l12 12M18 6L6 18" />
          </svg>
        </IconButton>
      </div>
      {paletteOpen && (
        <div className="absolute top-8 right-2 z-10 flex gap-1.5 p-2 rounded-lg bg-white shadow-lg">
          {STICKY_COLORS.map((c) => (
            <button
              key={c.color}
              type="button"
              title={c.label}
              aria-label={c.label}
              onClick={() => {
                useDesktopStore.getState().setStickyColor(taskId, c.color);
                setPaletteOpen(false);
              }}
              className={`w-6 h-6 rounded-full border ${c.color === color ? 'border-slate-500' : 'border-slate-200'}`}
              style={{ backgroundColor: c.color }}
            />
          ))}
        </div>
      )}

      <div className="flex-1 overflow-y-auto px-3 pb-3 space-y-1.5">
        {editingTitle ? (
          <input
            ref={titleInput}
            data-testid="sticky-title-input"
            value={titleEntry}
            onChange={(e) => setTitleEntry(e.target.value)}
            onBlur={() => void saveTitle()}
            onKeyDown={(e) => {
              if (e.key === 'Enter') {
                e.preventDefault();
                void saveTitle();
              } else if (e.key === 'Escape') {
                e.preventDefault();
                titlePending.current = false;
                setTitleEntry(task.title);
                setEditingTitle(false);
              }
            }}
            className="w-full bg-white/60 rounded px-1 text-base font-semibold text-slate-800 outline-none"
          />
        ) : (
          <h1
            data-testid="sticky-title"
            title="点击编辑标题"
            onClick={openTitle}
            className="truncate text-base font-semibold text-slate-800 cursor-text"
          >
            {task.title}
          </h1>
        )}
        {task.dueDate && (
          <div className="flex items-center gap-1 text-[11px] text-slate-500">
            <svg viewBox="0 0 24 24" className="w-3 h-3" fill="none" stroke="currentColor" strokeWidth={2} aria-hidden="true">
              <circle cx="12" cy="12" r="9" />
              <path d="M12 7v5l3 2" />
            </svg>
            <span>{formatStickyDue(task.dueDate)}</span>
          </div>
        )}
        {editingDesc ? (
          <textarea
            ref={descInput}
            data-testid="sticky-description-input"
            rows={3}
            value={descEntry}
            onChange={(e) => setDescEntry(e.target.value)}
            onBlur={() => void saveDescription()}
            onKeyDown={(e) => {
              if (e.key === 'Escape') {
                e.preventDefault();
                descPending.current = false;
                setDescEntry(task.description ?? '');
                setEditingDesc(false);
              }
            }}
            className="w-full bg-white/60 rounded px-1 text-sm text-slate-700 outline-none resize-none"
          />
        ) : (
          <p
            data-testid="sticky-description"
            title="点击编辑描述"
            onClick={openDescription}
            className={`text-sm whitespace-pre-wrap break-all cursor-text ${task.description ? 'text-slate-700' : 'text-slate-400 italic'}`}
          >
            {task.description || '点击添加描述...'}
          </p>
        )}
        {subtasks.length > 0 && (
          <div>
            <button
              type="button"
              aria-expanded={subtasksOpen}
              onClick={() => setSubtasksOpen(!subtasksOpen)}
              className="flex items-center gap-1 text-xs text-slate-500 hover:text-slate-700"
            >
              <span>子任务 ({subtasks.length})</span>
              <svg viewBox="0 0 24 24" className={`w-3 h-3 transition-transform ${subtasksOpen ? 'rotate-180' : ''}`} fill="none" stroke="currentColor" strokeWidth={2} aria-hidden="true">
                <path d="M6 9l6 6 6-6" />
              </svg>
            </button>
            {subtasksOpen && (
              <ul className="mt-1 space-y-1">
                {subtasks.map((s) => {
                  const done = s.taskState === 'done';
                  return (
                    <li key={s.id} className="flex items-center gap-2 text-xs">
                      <button
                        type="button"
                        role="checkbox"
                        aria-checked={done}
                        aria-label={s.title}
                        onClick={() =>
                          void useTaskStore
                            .getState()
                            .updateTask(s.id, { taskState: done ? 'todo' : 'done' })
                            .then(announceChange, () => undefined)
                        }
                        className={`w-3.5 h-3.5 rounded border ${done ? 'bg-green-500 border-green-500' : 'border-slate-400 bg-white/60'}`}
                      />
                      <span className={done ? 'line-through text-slate-400' : 'text-slate-700'}>{s.title}</span>
                    </li>
                  );
                })}
              </ul>
            )}
          </div>
        )}
      </div>
    </div>
  );
}
