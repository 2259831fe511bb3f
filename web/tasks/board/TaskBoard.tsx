// The task board (route "/"): four time buckets, overdue strips, filters,
// list switching, drag and drop, pinning and the occurrence dialog.
import { useCallback, useEffect, useMemo, useRef, useState, type DragEvent, type ReactNode } from 'react';
import { STICKY_NOTES_CHANGED, subscribePinned } from '../../foundation/bridge';
import { ConfirmDialog } from '../../foundation/ui/ConfirmDialog';
import { taskApi } from '../api/taskApi';
import { getBaseId, isOccurrenceId, scheduledDateOf } from '../model/occurrence';
import type { Task, TaskList } from '../model/types';
import {
  KANBAN_COLUMNS,
  addLocalDays,
  getOverdueDays,
  tasksInColumnByOrder,
  toDate,
  type ColumnId,
} from '../buckets/buckets';
import { useTaskStore } from '../store/taskStore';
import { OccurrenceDialog } from '../occurrence/OccurrenceDialog';
import { hasMark, useOccurrenceMarks } from '../occurrence/useOccurrenceMarks';
import { KanbanColumn, type CardContext, type MoreKind } from './KanbanColumn';
import { ListSwitcher } from './ListSwitcher';
import type { SubtaskCount } from './TaskCard';
import { TaskListDialog } from './TaskListDialog';
import { createStuckWatch } from './stuckWatch';
import { TaskFilters } from '../filters/TaskFilters';
import { useToday } from '../buckets/useToday';
import {
  DRAG_CROSS_DAY,
  DRAG_ID,
  DRAG_RECURRING,
  dropIndexFromRects,
  fullListIndex,
  hasDragType,
  isCrossDay,
  isPinnedToColumn,
  setDragData,
} from './dnd';

export { STICKY_NOTES_CHANGED };

export const SECOND_EDITOR_WARNING = '同时只能打开一个任务编辑窗口';

function bridge() {
  return typeof window !== 'undefined' ? window.electronAPI : undefined;
}

interface ColumnView {
  open: Task[];
  done: Task[];
  overdue: Task[];
}

interface DragSource {
  taskId: string;
  column: ColumnId;
}

type ListDialogState = { kind: MoreKind; column: ColumnId } | null;

export function newTaskDefaultDue(column: ColumnId, now: Date = new Date()): string | undefined {
  const at = new Date(now.getTime());
  at.setSeconds(0, 0);
  switch (column) {
    case 'today':
      return at.toISOString();
    case 'tomorrow':
      return addLocalDays(at, 1).toISOString();
    case 'week':
      return addLocalDays(at, 2).toISOString();
    default:
      return undefined;
  }
}

export interface TaskBoardProps {
  /** Drawn beside the board's title (the schedule button). */
  titleExtras?: ReactNode;
  /** Drawn after the board's own content (the assistant's panel and guide). */
  overlays?: ReactNode;
}

export function TaskBoard({ titleExtras, overlays }: TaskBoardProps = {}) {
  const tasks = useTaskStore((s) => s.tasks);
  const lists = useTaskStore((s) => s.lists);
  const currentListId = useTaskStore((s) => s.currentListId);
  const searchQuery = useTaskStore((s) => s.searchQuery);
  const priorityFilter = useTaskStore((s) => s.priorityFilter);
  const today = useToday();
  const marks = useOccurrenceMarks(tasks);

  const [instanceTask, setInstanceTask] = useState<Task | null>(null);
  const [listDialog, setListDialog] = useState<ListDialogState>(null);
  const [taskToDelete, setTaskToDelete] = useState<Task | null>(null);
  const [listToDelete, setListToDelete] = useState<TaskList | null>(null);
  const [dragOver, setDragOver] = useState<{ column: ColumnId; index: number } | null>(null);
  const dragSource = useRef<DragSource | null>(null);
  const openListRefs = useRef<Record<ColumnId, { current: HTMLDivElement | null }>>({
    today: { current: null },
    tomorrow: { current: null },
    week: { current: null },
    later: { current: null },
  });
  // An occurrence shown as done is the same object while its source is, so its card is not drawn again.
  const doneCopies = useRef(new WeakMap<Task, Task>());
  const headerScroll = useRef<HTMLDivElement>(null);
  const bodyScroll = useRef<HTMLDivElement>(null);

  // A pin redraws only the card it changes, never the board.
  const stuck = useMemo(() => createStuckWatch((id) => !!bridge()?.isStuck?.(id)), []);
  useEffect(() => {
    window.addEventListener(STICKY_NOTES_CHANGED, stuck.refresh);
    // Pins and tear-offs made in other windows arrive through the records.
    const unsubscribe = subscribePinned(stuck.refresh);
    return () => {
      window.removeEventListener(STICKY_NOTES_CHANGED, stuck.refresh);
      unsubscribe();
    };
  }, [stuck]);

  const columns = useMemo(() => {
    const store = useTaskStore.getState();
    const out = {} as Record<ColumnId, ColumnView>;
    for (const c of KANBAN_COLUMNS) {
      const shown: Task[] = [];
      for (const t of store.getKanbanColumnTasks(c.id)) {
        const base = getBaseId(t.id);
        if (t.recurrenceRule && hasMark(marks.skipped, base, scheduledDateOf(t))) continue;
        if (isOccurrenceId(t.id) && t.taskState !== 'done' && hasMark(marks.completed, base, scheduledDateOf(t))) {
          let copy = doneCopies.current.get(t);
          if (!copy) doneCopies.current.set(t, (copy = { ...t, taskState: 'done' }));
          shown.push(copy);
        } else {
          shown.push(t);
        }
      }
      out[c.id] = {
        open: shown.filter((t) => t.taskState !== 'done'),
        done: shown.filter((t) => t.taskState === 'done'),
        overdue: store.getOverdueTasksByColumn(c.id),
      };
    }
    return out;
    // The store's selectors read these fields; `today` moves the buckets at midnight.
  }, [tasks, currentListId, searchQuery, priorityFilter, marks.completed, marks.skipped, today]);

  const subtaskCounts = useMemo(() => {
    const counts = new Map<string, SubtaskCount>();
    for (const t of tasks) {
      if (!t.parentId) continue;
      const c = counts.get(t.parentId) ?? { done: 0, total: 0 };
      counts.set(t.parentId, { done: c.done + (t.taskState === 'done' ? 1 : 0), total: c.total + 1 });
    }
    return counts;
  }, [tasks]);

  const onOpen = useCallback((task: Task) => {
    const store = useTaskStore.getState();
    if (task.recurrenceRule) {
      setInstanceTask(task);
      return;
    }
    if (store.isModalOpen()) {
      store.shakeModal();
      window.dispatchEvent(new CustomEvent('quillet:toast', { detail: { message: SECOND_EDITOR_WARNING, type: 'warning', duration: 2500 } }));
      return;
    }
    store.setSelectedTask(task.id);
    store.setEditModalOpen(true);
  }, []);

  const onToggle = useCallback((task: Task) => {
    if (task.recurrenceRule) return;
    void useTaskStore.getState().toggleTaskStatus(task.id);
  }, []);

  const onTogglePin = useCallback((task: Task) => {
    const api = bridge();
    if (!api?.toggleStickyWindow || task.recurrenceRule || isOccurrenceId(task.id)) return;
    void Promise.resolve(api.toggleStickyWindow(task.id)).catch((error: unknown) => {
      console.error('[KanbanPage] toggle sticky window failed:', error);
    });
    stuck.refresh();
  }, [stuck]);

  const onDelete = useCallback((task: Task) => {
    if (task.recurrenceRule) return;
    setTaskToDelete(task);
  }, []);

  const onDragStart = useCallback((task: Task, event: DragEvent<HTMLDivElement>) => {
    const columnEl = (event.currentTarget as HTMLElement).closest('[data-column-id]');
    const column = columnEl?.getAttribute('data-column-id') as ColumnId | null;
    dragSource.current = column ? { taskId: task.id, column } : null;
    setDragData(event.dataTransfer, task);
    const rect = event.currentTarget.getBoundingClientRect();
    event.dataTransfer.setDragImage?.(event.currentTarget, event.clientX - rect.left, event.clientY - rect.top);
  }, []);

  const onDragEnd = useCallback(() => {
    dragSource.current = null;
    setDragOver(null);
  }, []);

  const canPin = !!bridge()?.toggleStickyWindow;
  const cards: CardContext = useMemo(
    () => ({
      canPin,
      stuck,
      subtaskCounts,
      overdueDays: (t: Task) => getOverdueDays(t, new Date(today)),
      onOpen,
      onToggle,
      onTogglePin,
      onDelete,
      onDragStart,
      onDragEnd,
    }),
    [canPin, stuck, subtaskCounts, today, onOpen, onToggle, onTogglePin, onDelete, onDragStart, onDragEnd],
  );

  const shownOpenIds = (column: ColumnId): string[] => {
    const list = openListRefs.current[column].current;
    if (!list) return [];
    return Array.from(list.querySelectorAll<HTMLElement>('[data-card-id]')).map((el) => el.dataset.cardId ?? '');
  };

  const markerIndexAt = (column: ColumnId, clientY: number): number => {
    const list = openListRefs.current[column].current;
    if (!list) return 0;
    const rects = Array.from(list.querySelectorAll<HTMLElement>('[data-card-id]')).map((el) => {
      const r = el.getBoundingClientRect();
      return { top: r.top, height: r.height };
    });
    return dropIndexFromRects(clientY, rects);
  };

  const handleDragOver = (column: ColumnId) => (event: DragEvent<HTMLDivElement>) => {
    const types = event.dataTransfer.types;
    if (!hasDragType(types, DRAG_ID)) return;
    const fromOther = dragSource.current?.column !== column;
    if (fromOther && isPinnedToColumn(types)) {
      event.dataTransfer.dropEffect = 'none';
      if (dragOver?.column === column) setDragOver(null);
      return;
    }
    event.preventDefault();
    event.dataTransfer.dropEffect = 'move';
    const index = markerIndexAt(column, event.clientY);
    if (dragOver?.column !== column || dragOver.index !== index) setDragOver({ column, index });
  };

  const handleDragLeave = (column: ColumnId) => (event: DragEvent<HTMLDivElement>) => {
    const rect = event.currentTarget.getBoundingClientRect();
    const inside =
      event.clientX >= rect.left && event.clientX < rect.right && event.clientY >= rect.top && event.clientY < rect.bottom;
    if (!inside && dragOver?.column === column) setDragOver(null);
  };

  const handleDrop = (column: ColumnId) => (event: DragEvent<HTMLDivElement>) => {
    event.preventDefault();
    const marker = dragOver?.column === column ? dragOver.index : null;
    const source = dragSource.current;
    setDragOver(null);
    dragSource.current = null;
    const id = event.dataTransfer.getData(DRAG_ID);
    if (!id) return;
    const store = useTaskStore.getState();
    if (source?.column !== column) {
      if (event.dataTransfer.getData(DRAG_CROSS_DAY) === 'true' || event.dataTransfer.getData(DRAG_RECURRING) === 'true') return;
      const task = store.tasks.find((t) => t.id === id);
      if (!task || task.recurrenceRule || isCrossDay(task)) return;
      store.moveTask(id, column).catch((error: unknown) => console.error('[KanbanPage] move task failed:', error));
      return;
    }
    if (marker === null) return;
    const full = tasksInColumnByOrder(store.tasks, column).map((t) => t.id);
    if (!full.includes(id)) return;
    const index = fullListIndex(full, id, shownOpenIds(column), marker);
    void store.reorderInColumn(id, index, column);
  };

  const syncScroll = (from: 'header' | 'body') => () => {
    const a = from === 'header' ? headerScroll.current : bodyScroll.current;
    const b = from === 'header' ? bodyScroll.current : headerScroll.current;
    if (a && b && b.scrollLeft !== a.scrollLeft) b.scrollLeft = a.scrollLeft;
  };

  const openCreate = (due: string | undefined) => {
    const s = useTaskStore.getState();
    s.setCreateModalOpen(true, due, s.currentListId ?? undefined);
  };

  const requestDeleteList = (list: TaskList) => {
    if (useTaskStore.getState().tasks.some((t) => t.listId === list.id)) {
      window.alert('该清单下还有任务，请先将任务移出或删除后再删除清单');
      return;
    }
    setListToDelete(list);
  };

  const skipOccurrence = (task: Task) => {
    const base = getBaseId(task.id);
    setInstanceTask(null);
    const scheduled = scheduledDateOf(task);
    if (!scheduled) {
      window.alert('无法删除：任务没有设置日期');
      return;
    }
    taskApi
      .skipInstance(base, scheduled)
      .then(() => marks.markSkipped(base, scheduled))
      .catch((error: unknown) => {
        const message = error instanceof Error && error.message ? error.message : '未知错误';
        window.alert(`删除失败: ${message}`);
      });
  };

  const listDialogView = (() => {
    if (!listDialog) return null;
    const meta = KANBAN_COLUMNS.find((c) => c.id === listDialog.column)!;
    const view = columns[listDialog.column];
    if (listDialog.kind === 'overdue') {
      const overdue = view.overdue.filter((t) => !(t.recurrenceRule && hasMark(marks.skipped, getBaseId(t.id), scheduledDateOf(t))));
      return { title: `${meta.title} — 逾期任务`, subtitle: `共 ${overdue.length} 条逾期任务`, emptyText: '没有匹配的逾期任务', tasks: overdue, showOverdue: true };
    }
    const list = listDialog.kind === 'open' ? view.open : view.done;
    const word = listDialog.kind === 'open' ? '待完成任务' : '已完成任务';
    return { title: `${meta.title} — ${word}`, subtitle: `共 ${list.length} 条${word}`, emptyText: '没有匹配的任务', tasks: list, showOverdue: false };
  })();

  const filtering = searchQuery.trim() !== '' || priorityFilter !== null;
  const currentList = lists.find((l) => l.id === currentListId);

  return (
    <div data-testid="task-board" className="flex flex-col min-h-full">
      <div className="flex flex-wrap items-center gap-3">
        <h1 className="text-2xl font-bold text-slate-800 dark:text-slate-100">{currentList ? currentList.name : '全部任务'}</h1>
        {titleExtras}
        <ListSwitcher
          lists={lists}
          currentListId={currentListId}
          onSelect={(id) => useTaskStore.getState().setCurrentList(id)}
          onCreate={(name) => useTaskStore.getState().addList(name)}
          onDelete={requestDeleteList}
        />
        <div className="flex-1" />
        <button
          type="button"
          onClick={() => openCreate(new Date().toISOString())}
          className="inline-flex items-center gap-1.5 h-9 px-4 rounded-lg bg-primary-500 hover:bg-primary-600 text-white text-sm font-medium"
        >
          <span aria-hidden="true">+</span>新建任务
        </button>
      </div>

      <div className="mt-2 flex flex-wrap items-center gap-3">
        <p className="text-sm text-slate-500 flex-1 min-w-[200px]">{filtering ? '筛选结果' : '管理你的任务，把重要的事情钉在桌面上'}</p>
        <TaskFilters searchTestId="board-search" />
      </div>

      <div
        ref={headerScroll}
        onScroll={syncScroll('header')}
        className="sticky top-0 z-20 mt-4 -mx-1 px-1 py-2 bg-slate-50 dark:bg-slate-950 overflow-x-auto no-scrollbar"
      >
        <div className="flex gap-4">
          {KANBAN_COLUMNS.map((c) => {
            const view = columns[c.id];
            return (
              <div key={c.id} data-testid={`column-header-${c.id}`} className="flex-1 min-w-[240px] flex items-center gap-2 px-1">
                <span className="w-2.5 h-2.5 rounded-full" style={{ backgroundColor: c.accentColor }} />
                <span className="font-semibold text-slate-700 dark:text-slate-200">{c.title}</span>
                <span className="text-xs text-slate-400" data-testid="column-count">
                  {view.open.length + view.done.length}
                </span>
                {view.overdue.length > 0 && <span className="text-xs font-medium text-red-500">+{view.overdue.length}逾期</span>}
                <div className="flex-1" />
                <button
                  type="button"
                  title="新建任务"
                  aria-label={`在${c.title}新建任务`}
                  onClick={() => openCreate(newTaskDefaultDue(c.id))}
                  className="w-6 h-6 rounded-md text-slate-400 hover:text-primary-600 hover:bg-white dark:hover:bg-slate-800"
                >
                  +
                </button>
              </div>
            );
          })}
        </div>
      </div>

      <div ref={bodyScroll} onScroll={syncScroll('body')} className="overflow-x-auto pb-4">
        <div className="flex gap-4 items-start">
          {KANBAN_COLUMNS.map((c) => {
            const view = columns[c.id];
            return (
              <KanbanColumn
                key={c.id}
                column={c}
                openTasks={view.open}
                doneTasks={view.done}
                overduePreview={view.overdue.slice(0, 5)}
                overdueTotal={view.overdue.length}
                cards={cards}
                isDragOver={dragOver?.column === c.id}
                markerIndex={dragOver?.column === c.id ? dragOver.index : null}
                openListRef={openListRefs.current[c.id]}
                onDragOver={handleDragOver(c.id)}
                onDragLeave={handleDragLeave(c.id)}
                onDrop={handleDrop(c.id)}
                onOpenOccurrence={setInstanceTask}
                onShowMore={(kind) => setListDialog({ kind, column: c.id })}
              />
            );
          })}
        </div>
      </div>

      {instanceTask && (
        <OccurrenceDialog
          task={instanceTask}
          marks={marks}
          today={toDate(new Date())}
          onClose={() => setInstanceTask(null)}
          onEditPlan={(base) => {
            const s = useTaskStore.getState();
            s.setSelectedTask(base);
            s.setEditModalOpen(true);
          }}
          onSkip={skipOccurrence}
          source="[KanbanPage]"
        />
      )}

      {listDialog && listDialogView && (
        <TaskListDialog {...listDialogView} lists={lists} cards={cards} onClose={() => setListDialog(null)} />
      )}

      <ConfirmDialog
        isOpen={taskToDelete !== null}
        title="删除任务"
        message="确定要删除这个任务吗？"
        onConfirm={() => {
          const task = taskToDelete;
          setTaskToDelete(null);
          if (task) {
            useTaskStore
              .getState()
              .deleteTask(task.id)
              .catch((error: unknown) => console.error('[KanbanPage] delete task failed:', error));
          }
        }}
        onCancel={() => setTaskToDelete(null)}
      />
      <ConfirmDialog
        isOpen={listToDelete !== null}
        title="删除清单"
        message="确定要删除这个清单吗？"
        onConfirm={() => {
          const list = listToDelete;
          setListToDelete(null);
          if (list) {
            useTaskStore
              .getState()
              .deleteList(list.id)
              .catch((error: unknown) => console.error('[KanbanPage] delete list failed:', error));
          }
        }}
        onCancel={() => setListToDelete(null)}
      />
      {overlays}
    </div>
  );
}

export const KanbanPage = TaskBoard;
