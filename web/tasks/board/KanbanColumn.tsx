// The body of one board column: open cards, occurrence groups, done cards and the overdue strip.
import { Fragment, useEffect, useRef, useState, type DragEvent, type RefObject } from 'react';
import type { Task } from '../model/types';
import { getBaseId, isOccurrenceId } from '../model/occurrence';
import type { ColumnId, KanbanColumn as ColumnMeta } from '../buckets/buckets';
import { TaskCard, type SubtaskCount, type TaskCardHandlers } from './TaskCard';
import { formatShortStart, groupFrequencyText } from './format';

export const COLLAPSED_LIMIT = 5;

export type MoreKind = 'open' | 'done' | 'overdue';

export interface CardContext extends TaskCardHandlers {
  canPin: boolean;
  isStuck(id: string): boolean;
  subtaskCounts: Map<string, SubtaskCount>;
  overdueDays(task: Task): number | null;
}

export interface KanbanColumnProps {
  column: ColumnMeta;
  openTasks: Task[];
  doneTasks: Task[];
  overduePreview: Task[];
  overdueTotal: number;
  cards: CardContext;
  isDragOver: boolean;
  markerIndex: number | null;
  openListRef: RefObject<HTMLDivElement>;
  onDragOver(event: DragEvent<HTMLDivElement>): void;
  onDragLeave(event: DragEvent<HTMLDivElement>): void;
  onDrop(event: DragEvent<HTMLDivElement>): void;
  onOpenOccurrence(task: Task): void;
  onShowMore(kind: MoreKind): void;
}

interface OccurrenceGroup {
  baseId: string;
  title: string;
  freqText: string;
  items: Task[];
}

export function groupOccurrences(tasks: Task[]): { singles: Task[]; groups: OccurrenceGroup[] } {
  const singles: Task[] = [];
  const groups = new Map<string, OccurrenceGroup>();
  for (const t of tasks) {
    if (!isOccurrenceId(t.id)) {
      singles.push(t);
      continue;
    }
    const baseId = getBaseId(t.id);
    let group = groups.get(baseId);
    if (!group) {
      group = { baseId, title: t.title, freqText: groupFrequencyText(t.recurrenceRule), items: [] };
      groups.set(baseId, group);
    }
    group.items.push(t);
  }
  return { singles, groups: [...groups.values()] };
}

export const isCollapsedColumn = (id: ColumnId) => id === 'week' || id === 'later';

function Card({ task, cards, overdue }: { task: Task; cards: CardContext; overdue?: boolean }) {
  return (
    <TaskCard
      task={task}
      overdueDays={overdue ? cards.overdueDays(task) : undefined}
      subtasks={cards.subtaskCounts.get(task.id)}
      canPin={cards.canPin}
      isStuck={cards.isStuck(task.id)}
      onOpen={cards.onOpen}
      onToggle={cards.onToggle}
      onTogglePin={cards.onTogglePin}
      onDelete={cards.onDelete}
      onDragStart={cards.onDragStart}
      onDragEnd={cards.onDragEnd}
    />
  );
}

// A long column draws only the cards near the viewport: the first ones at
// once, then more as the column nears the view. A placeholder stands for the
// rest with their estimated height, so the whole column scrolls at once.
const FIRST_CARDS = 25;
const CARDS_STEP = 25;
/** Estimated height of one card with its gap, in px. */
export const CARD_ESTIMATE_PX = 92;
/** How far below the view cards are drawn ahead of the scroll, in px. */
const AHEAD_PX = 1200;

/**
 * How many cards to draw given where the placeholder for the rest starts:
 * enough to fill the view and the distance ahead, in whole steps.
 */
export function cardsToDraw(limit: number, total: number, placeholderTop: number | null, viewHeight: number): number {
  if (limit >= total) return limit;
  // Without layout (no placeholder position) everything is drawn.
  if (placeholderTop === null) return total;
  const missing = viewHeight + AHEAD_PX - placeholderTop;
  if (missing <= 0) return limit;
  const steps = Math.ceil(missing / CARD_ESTIMATE_PX / CARDS_STEP);
  return Math.min(total, limit + steps * CARDS_STEP);
}

function useNearViewLimit(total: number, placeholder: RefObject<HTMLDivElement>): number {
  const [limit, setLimit] = useState(FIRST_CARDS);
  useEffect(() => {
    if (limit >= total) return;
    const check = () => {
      const el = placeholder.current;
      if (!el) return;
      const rect = el.getBoundingClientRect();
      const laidOut = rect.height > 0 || rect.top !== 0;
      const next = cardsToDraw(limit, total, laidOut ? rect.top : null, window.innerHeight);
      if (next !== limit) setLimit(next);
    };
    // After the first paint, so the first cards show before more are built.
    const frame = requestAnimationFrame(() => check());
    document.addEventListener('scroll', check, { capture: true, passive: true });
    window.addEventListener('resize', check);
    return () => {
      cancelAnimationFrame(frame);
      document.removeEventListener('scroll', check, { capture: true });
      window.removeEventListener('resize', check);
    };
  }, [limit, total, placeholder]);
  return limit;
}

function DropMarker() {
  return <div data-testid="drop-marker" className="h-1 rounded-full bg-primary-500 animate-pulse" />;
}

/** Cards with the drop marker before the card at `markerIndex`, or after the last. */
export function TaskCardList({
  tasks,
  cards,
  markerIndex,
  listRef,
}: {
  tasks: Task[];
  cards: CardContext;
  markerIndex: number | null;
  listRef?: RefObject<HTMLDivElement>;
}) {
  const placeholder = useRef<HTMLDivElement>(null);
  const limit = useNearViewLimit(tasks.length, placeholder);
  const shown = tasks.length > limit ? tasks.slice(0, limit) : tasks;
  const rest = tasks.length - shown.length;
  return (
    <div ref={listRef} className="flex flex-col gap-2" data-testid="card-list">
      {shown.map((task, i) => (
        <Fragment key={task.id}>
          {markerIndex === i && <DropMarker />}
          <Card task={task} cards={cards} />
        </Fragment>
      ))}
      {markerIndex !== null && markerIndex >= shown.length && <DropMarker />}
      {rest > 0 && (
        <div
          ref={placeholder}
          data-testid="cards-not-drawn"
          aria-hidden="true"
          style={{ height: rest * CARD_ESTIMATE_PX - 8 }}
        />
      )}
    </div>
  );
}

function MoreButton({ text, onClick }: { text: string; onClick: () => void }) {
  return (
    <button type="button" onClick={onClick} className="w-full py-1.5 text-xs text-primary-600 hover:text-primary-700 hover:bg-primary-50 rounded-lg">
      {text}
    </button>
  );
}

function OccurrenceGroupBox({ group, onOpen }: { group: OccurrenceGroup; onOpen: (t: Task) => void }) {
  const [open, setOpen] = useState(false);
  return (
    <div data-testid="occurrence-group" className="rounded-xl border border-dashed border-primary-200 bg-primary-50/50 dark:bg-slate-800/60">
      <button type="button" aria-expanded={open} onClick={() => setOpen(!open)} className="w-full text-left px-3 py-2">
        <div className="flex items-center gap-2 text-sm font-medium text-slate-700 dark:text-slate-200">
          <span className="text-xs text-slate-400">{open ? '▲' : '▼'}</span>
          <span className="truncate">🔄 {group.title}</span>
        </div>
        <div className="mt-0.5 pl-5 text-xs text-slate-500">
          {group.freqText} · 还有{group.items.length}次
        </div>
      </button>
      {open && (
        <ul className="px-2 pb-2 space-y-1">
          {group.items.map((t) => (
            <li key={t.id}>
              <button
                type="button"
                onClick={() => onOpen(t)}
                className="w-full flex items-center gap-2 px-2 py-1.5 rounded-lg text-xs text-slate-600 dark:text-slate-300 hover:bg-white dark:hover:bg-slate-700"
              >
                <span>🔄</span>
                <span className="flex-1 truncate text-left">{t.title}</span>
                <span className="tabular-nums text-slate-400">{formatShortStart(t.startDate)}</span>
              </button>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

let firstCardsMarked = false;

/** Marks the frame that first draws cards on the board: the benchmarks read it. */
function useFirstCardsMark(hasCards: boolean): void {
  useEffect(() => {
    if (!hasCards || firstCardsMarked) return;
    firstCardsMarked = true;
    requestAnimationFrame(() => performance.mark?.('board:first-cards'));
  }, [hasCards]);
}

export function KanbanColumn({
  column,
  openTasks,
  doneTasks,
  overduePreview,
  overdueTotal,
  cards,
  isDragOver,
  markerIndex,
  openListRef,
  onDragOver,
  onDragLeave,
  onDrop,
  onOpenOccurrence,
  onShowMore,
}: KanbanColumnProps) {
  const [doneOpen, setDoneOpen] = useState(true);
  const collapsed = isCollapsedColumn(column.id);
  const { singles, groups } = collapsed ? groupOccurrences(openTasks) : { singles: openTasks, groups: [] };
  const shownSingles = collapsed ? singles.slice(0, COLLAPSED_LIMIT) : singles;
  const hiddenSingles = singles.length - shownSingles.length;
  const shownDone = collapsed ? doneTasks.slice(0, COLLAPSED_LIMIT) : doneTasks;
  const hiddenDone = doneTasks.length - shownDone.length;
  // An empty column keeps its placeholder (and so its size) while a card is
  // over it: were it to shrink to the marker, the pointer would leave it and
  // the drop would never come.
  const empty = openTasks.length === 0 && doneTasks.length === 0 && overdueTotal === 0;
  useFirstCardsMark(!empty);

  return (
    <div
      data-testid={`column-${column.id}`}
      data-column-id={column.id}
      onDragOver={onDragOver}
      onDragLeave={onDragLeave}
      onDrop={onDrop}
      className={`flex-1 min-w-[240px] rounded-2xl p-3 space-y-3 transition-colors ${
        isDragOver ? 'bg-primary-50 dark:bg-slate-800 ring-2 ring-primary-300' : 'bg-slate-100/70 dark:bg-slate-900/60'
      }`}
    >
      {empty ? (
        <div data-testid="empty-column" className="relative flex flex-col items-center justify-center py-10 text-slate-400">
          {isDragOver && (
            <div className="absolute inset-x-0 top-0">
              <DropMarker />
            </div>
          )}
          <svg viewBox="0 0 24 24" className="w-8 h-8 mb-2" fill="none" stroke="currentColor" strokeWidth={1.5} aria-hidden="true">
            <rect x="4" y="4" width="16" height="16" rx="3" />
            <path d="M8 12h8" />
          </svg>
          <span className="text-sm">暂无任务</span>
        </div>
      ) : (
        <>
          <TaskCardList tasks={shownSingles} cards={cards} markerIndex={isDragOver ? markerIndex : null} listRef={openListRef} />
          {hiddenSingles > 0 && <MoreButton text={`查看更多（还有${hiddenSingles}条）`} onClick={() => onShowMore('open')} />}

          {groups.map((g) => (
            <OccurrenceGroupBox key={g.baseId} group={g} onOpen={onOpenOccurrence} />
          ))}

          {doneTasks.length > 0 && (
            <div data-testid="done-section">
              <button
                type="button"
                aria-expanded={doneOpen}
                onClick={() => setDoneOpen(!doneOpen)}
                className="flex items-center gap-1.5 text-xs text-slate-500 hover:text-slate-700 mb-2"
              >
                <span>{doneOpen ? '▼' : '▶'}</span>
                <span>已完成</span>
                <span className="px-1.5 rounded-full bg-slate-200 dark:bg-slate-700">{doneTasks.length}</span>
              </button>
              {doneOpen && (
                <>
                  <TaskCardList tasks={shownDone} cards={cards} markerIndex={null} />
                  {hiddenDone > 0 && <MoreButton text={`查看更多（还有${hiddenDone}条）`} onClick={() => onShowMore('done')} />}
                </>
              )}
            </div>
          )}

          {overdueTotal > 0 && (
            <div data-testid="overdue-strip" className="rounded-xl border border-red-200 bg-red-50 dark:bg-red-900/20 dark:border-red-800 p-2 space-y-2">
              <div className="flex items-center gap-1 text-xs font-medium text-red-600">
                <span>已逾期</span>
                <span>({overdueTotal})</span>
              </div>
              {overduePreview.map((t) => (
                <Card key={t.id} task={t} cards={cards} overdue />
              ))}
              {overdueTotal > COLLAPSED_LIMIT && (
                <MoreButton text={`查看更多（${overdueTotal - COLLAPSED_LIMIT}条）`} onClick={() => onShowMore('overdue')} />
              )}
            </div>
          )}
        </>
      )}
    </div>
  );
}
