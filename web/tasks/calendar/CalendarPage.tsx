// The calendar (route "/calendar"): month, week and day views of the tasks,
// multi-day bars in lanes, lunar day labels and recurring tasks' occurrences.
import { memo, startTransition, useCallback, useEffect, useLayoutEffect, useMemo, useState, type MouseEvent, type ReactNode } from 'react';
import { createRoot } from 'react-dom/client';
import { format } from 'date-fns';
import { STYLESHEET } from '../../foundation/styles';
import { classNames } from '../../foundation/ui/classNames';
import { useKeydown } from '../../foundation/ui/useKeydown';
import { taskApi } from '../api/taskApi';
import { addLocalDays, toDate } from '../buckets/buckets';
import { getBaseId, scheduledDateOf } from '../model/occurrence';
import type { Task } from '../model/types';
import { OccurrenceDialog } from '../occurrence/OccurrenceDialog';
import { knownMarks, useOccurrenceMarks, type DayMarks } from '../occurrence/useOccurrenceMarks';
import { useTaskStore } from '../store/taskStore';
import {
  barPiece,
  CALENDAR_VIEWS,
  CALENDAR_WEEKDAYS_MON,
  CALENDAR_WEEKDAYS_SUN,
  calendarData,
  calendarTitle,
  isMultiDayTask,
  isoDay,
  isOccurrenceCompleted,
  isTaskOverdue,
  rowLanesOf,
  stepDate,
  taskBarColor,
  type CalendarData,
  type CalendarView,
} from './calendarModel';
import { lunarDayLabel } from './lunar';
import { TaskFilters } from '../filters/TaskFilters';
import { useToday } from '../buckets/useToday';
import type { whenQuiet } from '../../foundation/whenQuiet';

const SINGLE_TASKS_SHOWN = 3;

interface TaskLook {
  done: boolean;
  overdue: boolean;
  color: string;
}

function lookOf(task: Task, completed: DayMarks, today: Date): TaskLook {
  const done = isOccurrenceCompleted(task, completed);
  return { done, overdue: !done && isTaskOverdue(task, today), color: taskBarColor(task, done, today) };
}

/** A task's look, computed once per task record. */
function looksOf(completed: DayMarks, today: Date): (task: Task) => TaskLook {
  const looks = new WeakMap<Task, TaskLook>();
  return (task: Task) => {
    let l = looks.get(task);
    if (!l) looks.set(task, (l = lookOf(task, completed, today)));
    return l;
  };
}

function createOn(day: Date) {
  useTaskStore.getState().setCreateModalOpen(true, toDate(day).toISOString());
}

function openEditor(id: string) {
  const s = useTaskStore.getState();
  s.setSelectedTask(id);
  s.setEditModalOpen(true);
}

function RecurringMark({ task }: { task: Task }) {
  if (!task.recurrenceRule) return null;
  return <span title="🔄 重复任务">🔄 </span>;
}

let preparing: (() => void) | null = null;

/**
 * Draws the month's page once out of sight, header and grid, styled and laid
 * out, then drops it: the first show then finds their code, styles and fonts
 * warm. Rendered in slices between other work, so a click waits for one slice
 * at most; dropped within the task that lays it out, so nothing else sees it.
 * A copy of it is then painted once behind the window's page (see
 * `paintCovered`), so the drawing's shaders and glyphs are ready too.
 */
function drawUnseen(data: CalendarData, completed: DayMarks, today: Date) {
  const host = document.createElement('div');
  host.setAttribute('aria-hidden', 'true');
  host.style.cssText = 'position:fixed;top:0;left:-10000px;width:1200px;visibility:hidden;pointer-events:none';
  document.body.appendChild(host);
  const root = createRoot(host);
  const drawn = () => {
    void host.offsetHeight;
    const copy = host.firstElementChild?.cloneNode(true);
    queueMicrotask(() => {
      root.unmount();
      host.remove();
      if (copy) paintCovered(copy);
    });
  };
  startTransition(() =>
    root.render(
      <Unseen onDrawn={drawn}>
        <CalendarHeader
          view="month"
          title={calendarTitle('month', today, data.days)}
          onStep={() => undefined}
          onToday={() => undefined}
          onView={() => undefined}
        />
        <CalendarGrid
          view="month"
          month={today.getMonth()}
          days={data.days}
          byDay={data.byDay}
          lanes={data.lanes}
          today={today}
          look={looksOf(completed, today)}
          onOpen={() => undefined}
          onMore={() => undefined}
        />
      </Unseen>,
    ),
  );
}

/** How long the covered copy stays at most when the window draws no frame (hidden). */
const COVERED_MS = 2000;

/**
 * Paints `page` for one frame beneath the window's opaque page, so nothing of
 * it shows: below everything else, inert, in a closed shadow
 * tree with its own copy of the stylesheet, out of reach of the page's queries
 * and text. The first drawing of each kind of shape and glyph costs the
 * painter most (its shaders are compiled then); this pays it before a click.
 */
function paintCovered(page: Node) {
  const host = document.createElement('div');
  host.setAttribute('aria-hidden', 'true');
  host.setAttribute('inert', '');
  // Within the window (no scroll bar), under the page, in no layer of its own.
  host.style.cssText = 'position:absolute;inset:0;z-index:-1;overflow:hidden;pointer-events:none';
  const shadow = host.attachShadow({ mode: 'closed' });
  const style = document.createElement('style');
  style.textContent = STYLESHEET;
  // The theme's class on a wrapper, as the page has it on the document.
  const theme = document.createElement('div');
  theme.className = document.documentElement.className;
  theme.appendChild(page);
  shadow.append(style, theme);
  document.body.appendChild(host);
  let frame = 0;
  const drop = () => {
    cancelAnimationFrame(frame);
    clearTimeout(timer);
    host.remove();
  };
  // Dropped at the start of the frame after the one that paints it.
  frame = requestAnimationFrame(() => {
    frame = requestAnimationFrame(drop);
  });
  const timer = setTimeout(drop, COVERED_MS);
}

function Unseen({ onDrawn, children }: { onDrawn: () => void; children: ReactNode }) {
  useLayoutEffect(onDrawn, [onDrawn]);
  return <div className="flex flex-col min-h-full p-6">{children}</div>;
}

/**
 * Keeps the month of today computed, once the thread is free (or a second
 * later at most): now, after each change of the tasks or filters, and after
 * midnight. The first time there are tasks, also draws it unseen (whether
 * or not the wait ended with the thread free: a loaded machine seldom frees
 * it, and its first show would then find everything cold). Waits
 * with `whenFree`, handed in by the page's entry, which holds it. Answers a
 * function that stops it.
 */
export function prepareMonth(whenFree: typeof whenQuiet): () => void {
  if (preparing) return preparing;
  let cancelQueued: (() => void) | null = null;
  let midnight: ReturnType<typeof setTimeout> | undefined;
  let drawn = false;
  const compute = () => {
    cancelQueued = null;
    const s = useTaskStore.getState();
    const now = new Date();
    const marks = knownMarks(s.tasks);
    const data = calendarData(s.tasks, 'month', now, { searchQuery: s.searchQuery, priorityFilter: s.priorityFilter }, marks.skipped);
    if (!drawn && s.tasks.length > 0) {
      drawn = true;
      drawUnseen(data, marks.completed, toDate(now));
    }
    clearTimeout(midnight);
    midnight = setTimeout(queue, addLocalDays(toDate(now), 1).getTime() - now.getTime() + 1000);
  };
  const queue = () => {
    cancelQueued ??= whenFree(compute);
  };
  queue();
  const unsubscribe = useTaskStore.subscribe((s, prev) => {
    if (s.tasks !== prev.tasks || s.searchQuery !== prev.searchQuery || s.priorityFilter !== prev.priorityFilter) queue();
  });
  preparing = () => {
    preparing = null;
    unsubscribe();
    cancelQueued?.();
    clearTimeout(midnight);
  };
  return preparing;
}

export function CalendarPage() {
  const tasks = useTaskStore((s) => s.tasks);
  const searchQuery = useTaskStore((s) => s.searchQuery);
  const priorityFilter = useTaskStore((s) => s.priorityFilter);
  const marks = useOccurrenceMarks(tasks, '[CalendarPage]');
  const todayMs = useToday();
  const today = useMemo(() => new Date(todayMs), [todayMs]);

  const [current, setCurrent] = useState(() => new Date());
  const [view, setView] = useState<CalendarView>('month');
  const [drawerDay, setDrawerDay] = useState<Date | null>(null);
  const [drawerDoneOpen, setDrawerDoneOpen] = useState(true);
  const [instanceTask, setInstanceTask] = useState<Task | null>(null);
  // The days are drawn in an update of their own, made before the first
  // frame: it runs at once rather than in slices between other work.
  const [daysDrawn, setDaysDrawn] = useState(false);
  useLayoutEffect(() => setDaysDrawn(true), []);

  const data = useMemo(
    () => calendarData(tasks, view, current, { searchQuery, priorityFilter }, marks.skipped),
    [tasks, view, current, searchQuery, priorityFilter, marks.skipped],
  );
  // One look per task while the completed days and the day stay the same.
  const look = useMemo(() => looksOf(marks.completed, today), [marks.completed, today]);

  const openTask = useCallback((task: Task) => {
    if (task.recurrenceRule) setInstanceTask(task);
    else openEditor(task.id);
  }, []);

  const openDrawer = useCallback((day: Date) => {
    setDrawerDoneOpen(true);
    setDrawerDay(day);
  }, []);

  const skipOccurrence = (task: Task) => {
    const base = getBaseId(task.id);
    const scheduled = scheduledDateOf(task);
    setInstanceTask(null);
    if (!scheduled) return;
    taskApi
      .skipInstance(base, scheduled)
      .then(() => marks.markSkipped(base, scheduled))
      .catch((error: unknown) => console.error('[CalendarPage] skip instance failed:', error));
  };

  const drawerTasks = drawerDay ? (data.byDay[data.days.findIndex((d) => d.getTime() === toDate(drawerDay).getTime())] ?? []) : [];

  return (
    <div data-testid="calendar-page" className="flex flex-col min-h-full">
      <CalendarHeader
        view={view}
        title={calendarTitle(view, current, data.days)}
        onStep={(direction) => setCurrent((d) => stepDate(view, d, direction))}
        onToday={() => setCurrent(new Date())}
        onView={setView}
      />

      {!daysDrawn ? null : view === 'day' ? (
        <DayPanel date={current} tasks={data.byDay[0] ?? []} look={look} onOpen={openTask} />
      ) : (
        <CalendarGrid
          view={view}
          month={current.getMonth()}
          days={data.days}
          byDay={data.byDay}
          lanes={data.lanes}
          today={today}
          look={look}
          onOpen={openTask}
          onMore={openDrawer}
        />
      )}

      {drawerDay && (
        <DayDrawer
          day={drawerDay}
          tasks={drawerTasks}
          look={look}
          doneOpen={drawerDoneOpen}
          onToggleDone={() => setDrawerDoneOpen((v) => !v)}
          onClose={() => setDrawerDay(null)}
        />
      )}

      {instanceTask && (
        <OccurrenceDialog
          task={instanceTask}
          marks={marks}
          today={today}
          onClose={() => setInstanceTask(null)}
          onEditPlan={openEditor}
          onSkip={skipOccurrence}
          source="[CalendarPage]"
        />
      )}
    </div>
  );
}

interface HeaderProps {
  view: CalendarView;
  title: string;
  onStep: (direction: 1 | -1) => void;
  onToday: () => void;
  onView: (view: CalendarView) => void;
}

const NAV_BUTTON =
  'w-8 h-8 flex items-center justify-center rounded-lg text-slate-500 hover:bg-slate-100 dark:hover:bg-slate-800 dark:text-slate-300';

function CalendarHeader({ view, title, onStep, onToday, onView }: HeaderProps) {
  const unit = view === 'month' ? '月' : view === 'week' ? '周' : '天';
  return (
    <div className="flex flex-wrap items-center gap-3 mb-4">
      <h1 data-testid="calendar-title" className="text-2xl font-bold text-slate-800 dark:text-slate-100 min-w-[160px]">
        {title}
      </h1>
      <button type="button" className={NAV_BUTTON} aria-label={`上一${unit}`} title={`上一${unit}`} onClick={() => onStep(-1)}>
        ‹
      </button>
      <button type="button" className={NAV_BUTTON} aria-label={`下一${unit}`} title={`下一${unit}`} onClick={() => onStep(1)}>
        ›
      </button>
      <div className="flex-1" />
      <TaskFilters searchTestId="calendar-search" searchWidth="w-48" />
      <div className="flex rounded-lg border border-slate-200 dark:border-slate-600 overflow-hidden" role="group" aria-label="视图">
        {CALENDAR_VIEWS.map((v) => (
          <button
            key={v.id}
            type="button"
            title={`${v.label}视图`}
            aria-pressed={view === v.id}
            onClick={() => onView(v.id)}
            className={classNames(
              'h-9 px-3 text-sm',
              view === v.id
                ? 'bg-primary-500 text-white'
                : 'bg-white dark:bg-slate-800 text-slate-600 dark:text-slate-300 hover:bg-slate-50 dark:hover:bg-slate-700',
            )}
          >
            {v.label}
          </button>
        ))}
      </div>
      <button
        type="button"
        onClick={onToday}
        className="h-9 px-3 rounded-lg border border-slate-200 dark:border-slate-600 bg-white dark:bg-slate-800 text-sm text-slate-600 dark:text-slate-300 hover:bg-slate-50 dark:hover:bg-slate-700"
      >
        今天
      </button>
    </div>
  );
}

interface GridProps {
  view: CalendarView;
  month: number;
  days: Date[];
  byDay: Task[][];
  lanes: CalendarData['lanes'];
  today: Date;
  look: (task: Task) => TaskLook;
  onOpen: (task: Task) => void;
  onMore: (day: Date) => void;
}

const NO_TASKS: Task[] = [];
const NO_LANES = new Map<string, number>();

/** About how tall a row's cells grow: their top line, lanes, three tasks and the more button. */
function rowHeight(byDay: Task[][], from: number, laneCount: number): number {
  let tallest = 100;
  for (let i = from; i < Math.min(from + 7, byDay.length); i++) {
    let singles = 0;
    for (const t of byDay[i]) if (!isMultiDayTask(t)) singles++;
    tallest = Math.max(tallest, 36 + laneCount * LANE_PX + Math.min(singles, SINGLE_TASKS_SHOWN) * LANE_PX + (singles > SINGLE_TASKS_SHOWN ? 23 : 0));
  }
  return tallest + 1;
}

const CalendarGrid = memo(function CalendarGrid({ view, month, days, byDay, lanes, today, look, onOpen, onMore }: GridProps) {
  const rows: number[] = [];
  for (let r = 0; r < days.length; r += 7) rows.push(r);
  // When the calendar opens, the rows in view are drawn first; the tasks of
  // rows further down follow a frame later, their room kept meanwhile.
  const [opened, setOpened] = useState(typeof requestAnimationFrame !== 'function');
  const drawAll = opened;
  useEffect(() => {
    if (opened) return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const frame = requestAnimationFrame(() => {
      timer = setTimeout(() => setOpened(true), 0);
    });
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  }, [opened]);
  let top = 0;
  const inView = (r: number, count: number) => {
    const shown = drawAll || top < window.innerHeight;
    top += rowHeight(byDay, r, count);
    return shown;
  };
  return (
    <div className="rounded-xl border border-slate-200 dark:border-slate-700 bg-white dark:bg-slate-900 overflow-hidden" role="grid">
      <div className="grid grid-cols-7 border-b border-slate-200 dark:border-slate-700 bg-slate-50 dark:bg-slate-800/50" role="row">
        {CALENDAR_WEEKDAYS_MON.map((w) => (
          <div key={w} role="columnheader" className="py-2 text-center text-xs font-medium text-slate-500">
            {w}
          </div>
        ))}
      </div>
      {rows.map((r) => {
        const row = rowLanesOf(lanes, days[r]);
        const height = drawAll ? 0 : rowHeight(byDay, r, row.count);
        const shown = inView(r, row.count);
        return (
          <div
            key={r}
            role="row"
            data-testid="calendar-row"
            className="grid grid-cols-7 border-b last:border-b-0 border-slate-100 dark:border-slate-800"
            style={shown ? undefined : { minHeight: height }}
          >
            {days.slice(r, r + 7).map((day, i) => (
              <DayCell
                key={day.getTime()}
                day={day}
                tasks={shown ? byDay[r + i] : NO_TASKS}
                laneOf={shown ? row.lanes : NO_LANES}
                laneCount={shown ? row.count : 0}
                dimmed={view === 'month' && day.getMonth() !== month}
                isToday={day.getTime() === today.getTime()}
                look={look}
                onOpen={onOpen}
                onMore={onMore}
              />
            ))}
          </div>
        );
      })}
    </div>
  );
});

interface DayCellProps {
  day: Date;
  tasks: Task[];
  laneOf: Map<string, number>;
  laneCount: number;
  dimmed: boolean;
  isToday: boolean;
  look: (task: Task) => TaskLook;
  onOpen: (task: Task) => void;
  onMore: (day: Date) => void;
}

/** A cell's lanes from 0 to `count` - 1: the bar of each lane used on the day, runs of empty lanes as one gap. */
function laneLines(tasks: Task[], laneOf: Map<string, number>, count: number): ({ task: Task; lane: number } | { gap: number; lane: number })[] {
  const byLane = new Map<number, Task>();
  for (const t of tasks) {
    const lane = laneOf.get(t.id);
    if (lane !== undefined) byLane.set(lane, t);
  }
  const lines: ({ task: Task; lane: number } | { gap: number; lane: number })[] = [];
  for (let lane = 0; lane < count; ) {
    const task = byLane.get(lane);
    if (task) {
      lines.push({ task, lane });
      lane++;
      continue;
    }
    let end = lane;
    while (end < count && !byLane.has(end)) end++;
    lines.push({ gap: end - lane, lane });
    lane = end;
  }
  return lines;
}

/** An empty lane's line: 20 px and its 2 px margin. */
const LANE_PX = 22;

const DayCell = memo(function DayCell({ day, tasks, laneOf, laneCount, dimmed, isToday, look, onOpen, onMore }: DayCellProps) {
  const singles = tasks.filter((t) => !isMultiDayTask(t));
  const stop = (action: () => void) => (event: MouseEvent) => {
    event.stopPropagation();
    action();
  };
  return (
    <div
      role="gridcell"
      data-testid="calendar-day"
      data-date={isoDay(day)}
      onClick={() => createOn(day)}
      className={classNames(
        'min-h-[100px] px-1 py-1 border-r last:border-r-0 border-slate-100 dark:border-slate-800 cursor-pointer hover:bg-slate-50 dark:hover:bg-slate-800/40 min-w-0',
        dimmed && 'opacity-40',
      )}
    >
      <div className="flex items-center gap-1 mb-1 px-0.5">
        <span
          className={classNames(
            'w-6 h-6 flex items-center justify-center rounded-full text-xs font-medium',
            isToday ? 'bg-primary-500 text-white' : 'text-slate-700 dark:text-slate-200',
          )}
        >
          {day.getDate()}
        </span>
        <span data-testid="lunar-label" className="text-[10px] text-slate-400 truncate">
          {lunarDayLabel(day)}
        </span>
        <span className="flex-1" />
        {singles.length > 0 && (
          <span data-testid="day-count" className="text-[10px] text-slate-400">
            {singles.length}
          </span>
        )}
      </div>
      {laneLines(tasks, laneOf, laneCount).map((line) => {
        if ('gap' in line) return <div key={line.lane} style={{ height: line.gap * LANE_PX }} />;
        const { task, lane } = line;
        const piece = barPiece(task, day);
        const { color } = look(task);
        return (
          <div
            key={lane}
            data-testid="calendar-bar"
            data-task-id={task.id}
            title={task.title}
            onClick={stop(() => onOpen(task))}
            className={classNames(
              'h-5 mb-0.5 -mx-1 px-1.5 text-[11px] leading-5 truncate',
              piece.roundLeft && 'ml-0 rounded-l-md',
              piece.roundRight && 'mr-0 rounded-r-md',
            )}
            style={{ color, backgroundColor: `${color}20` }}
          >
            {piece.label}
          </div>
        );
      })}
      {singles.slice(0, SINGLE_TASKS_SHOWN).map((task) => {
        const { done, overdue, color } = look(task);
        return (
          <div
            key={task.id}
            data-testid="calendar-task"
            data-task-id={task.id}
            title={task.title}
            onClick={stop(() => onOpen(task))}
            className={classNames(
              'mb-0.5 pl-1.5 pr-1 text-[11px] leading-5 truncate rounded-sm hover:bg-slate-100 dark:hover:bg-slate-700',
              done ? 'line-through text-slate-400' : overdue ? 'text-red-500' : 'text-slate-700 dark:text-slate-200',
            )}
            style={{ borderLeft: `2px solid ${color}` }}
          >
            <RecurringMark task={task} />
            {task.title}
          </div>
        );
      })}
      {singles.length > SINGLE_TASKS_SHOWN && (
        <button
          type="button"
          data-testid="calendar-more"
          onClick={stop(() => onMore(day))}
          className="text-[11px] text-primary-600 hover:underline px-1"
        >
          +{singles.length - SINGLE_TASKS_SHOWN} 更多
        </button>
      )}
    </div>
  );
});

function DayTaskItem({ task, look, onClick }: { task: Task; look: TaskLook; onClick: () => void }) {
  return (
    <button
      type="button"
      data-testid="day-task"
      data-task-id={task.id}
      onClick={onClick}
      className="w-full flex items-center gap-2 px-3 py-2 rounded-lg text-left hover:bg-slate-50 dark:hover:bg-slate-800"
    >
      <span className="w-1 h-5 rounded-full shrink-0" style={{ backgroundColor: look.color }} />
      <span
        className={classNames(
          'min-w-0 truncate text-sm',
          look.done ? 'line-through text-slate-400' : look.overdue ? 'text-red-500' : 'text-slate-700 dark:text-slate-200',
        )}
      >
        <RecurringMark task={task} />
        {task.title}
      </span>
    </button>
  );
}

function splitDone(tasks: Task[], look: (task: Task) => TaskLook) {
  const open: Task[] = [];
  const done: Task[] = [];
  for (const t of tasks) (look(t).done ? done : open).push(t);
  return { open, done };
}

function DayPanel({ date, tasks, look, onOpen }: { date: Date; tasks: Task[]; look: (task: Task) => TaskLook; onOpen: (task: Task) => void }) {
  const { open, done } = splitDone(tasks, look);
  const create = () => useTaskStore.getState().setCreateModalOpen(true, date.toISOString());
  return (
    <div data-testid="day-panel" className="rounded-xl border border-slate-200 dark:border-slate-700 bg-white dark:bg-slate-900 p-6">
      <div className="flex items-start justify-between mb-4">
        <div>
          <h2 className="text-xl font-semibold text-slate-800 dark:text-slate-100">
            {format(date, 'M月d日')} 星期{CALENDAR_WEEKDAYS_SUN[date.getDay()]}
          </h2>
          <p className="text-sm text-slate-500 mt-1">
            共 {tasks.length} 个任务 · {open.length} 待完成
          </p>
        </div>
        <button type="button" onClick={create} className="h-9 px-4 rounded-lg bg-primary-500 hover:bg-primary-600 text-white text-sm font-medium">
          + 新建任务
        </button>
      </div>
      {tasks.length === 0 ? (
        <div className="flex flex-col items-center justify-center py-16 text-slate-400 gap-2">
          <span className="text-4xl" aria-hidden="true">
            📅
          </span>
          <p>今天没有任务</p>
          <button type="button" onClick={create} className="text-primary-600 hover:underline text-sm">
            创建一个
          </button>
        </div>
      ) : (
        <>
          {open.length > 0 && (
            <section>
              <h3 className="text-xs font-medium text-slate-500 mb-1">待完成</h3>
              {open.map((t) => (
                <DayTaskItem key={t.id} task={t} look={look(t)} onClick={() => onOpen(t)} />
              ))}
            </section>
          )}
          {done.length > 0 && (
            <section className="mt-4 opacity-70">
              <h3 className="text-xs font-medium text-slate-500 mb-1">已完成</h3>
              {done.map((t) => (
                <DayTaskItem key={t.id} task={t} look={look(t)} onClick={() => onOpen(t)} />
              ))}
            </section>
          )}
        </>
      )}
    </div>
  );
}

interface DrawerProps {
  day: Date;
  tasks: Task[];
  look: (task: Task) => TaskLook;
  doneOpen: boolean;
  onToggleDone: () => void;
  onClose: () => void;
}

function DayDrawer({ day, tasks, look, doneOpen, onToggleDone, onClose }: DrawerProps) {
  useKeydown('Escape', onClose);
  const { open, done } = splitDone(tasks, look);
  const edit = (task: Task) => {
    openEditor(getBaseId(task.id));
    onClose();
  };
  return (
    <div className="fixed inset-0 z-40" data-testid="day-drawer">
      <div className="absolute inset-0 bg-black/30" onClick={onClose} />
      <aside
        role="dialog"
        aria-label={format(day, 'M月d日')}
        className="absolute right-0 top-0 bottom-0 w-[360px] flex flex-col bg-white dark:bg-slate-900 shadow-2xl"
      >
        <div className="flex items-center justify-between px-5 py-4 border-b border-slate-200 dark:border-slate-700">
          <div>
            <h2 className="text-lg font-semibold text-slate-800 dark:text-slate-100">{format(day, 'M月d日')}</h2>
            <p className="text-xs text-slate-500">共 {tasks.length} 个任务</p>
          </div>
          <button type="button" aria-label="关闭" onClick={onClose} className="text-slate-400 hover:text-slate-600">
            ✕
          </button>
        </div>
        <div className="flex-1 overflow-y-auto px-2 py-2">
          {open.map((t) => (
            <DayTaskItem key={t.id} task={t} look={look(t)} onClick={() => edit(t)} />
          ))}
          {done.length > 0 && (
            <>
              <button
                type="button"
                aria-expanded={doneOpen}
                onClick={onToggleDone}
                className="mt-3 px-3 text-xs font-medium text-slate-500 hover:text-slate-700"
              >
                {doneOpen ? '▼' : '▶'} 已完成 {done.length}
              </button>
              {doneOpen &&
                done.map((t) => <DayTaskItem key={t.id} task={t} look={look(t)} onClick={() => edit(t)} />)}
            </>
          )}
        </div>
        <div className="p-4 border-t border-slate-200 dark:border-slate-700">
          <button
            type="button"
            onClick={() => {
              useTaskStore.getState().setCreateModalOpen(true, toDate(day).toISOString(), null);
              onClose();
            }}
            className="w-full h-10 rounded-lg bg-primary-500 hover:bg-primary-600 text-white text-sm font-medium"
          >
            + 新建任务
          </button>
        </div>
      </aside>
    </div>
  );
}
