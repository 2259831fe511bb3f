// The body of one board column: open cards, occurrence groups, done cards and the overdue strip.
import { Fragment, forwardRef, useEffect, useLayoutEffect, useRef, useState, type DragEvent, type RefObject } from 'react';
import { flushSync } from 'react-dom';
import type { Task } from '../model/types';
import { getBaseId, isOccurrenceId } from '../model/occurrence';
import type { ColumnId, KanbanColumn as ColumnMeta } from '../buckets/buckets';
import { TaskCard, type SubtaskCount, type TaskCardHandlers } from './TaskCard';
import { formatShortStart, groupFrequencyText } from './format';
import { useStuck, type StuckWatch } from './stuckWatch';
import { markVisibleFrame } from '../../foundation/frameMark';

export const COLLAPSED_LIMIT = 5;

export type MoreKind = 'open' | 'done' | 'overdue';

export interface CardContext extends TaskCardHandlers {
  canPin: boolean;
  stuck: StuckWatch;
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

/** A task's card on the board; it follows its own pin state. */
export function BoardCard({ task, cards, overdue, draggable }: { task: Task; cards: CardContext; overdue?: boolean; draggable?: boolean }) {
  const stuck = useStuck(cards.stuck, task.id);
  return (
    <TaskCard
      task={task}
      overdueDays={overdue ? cards.overdueDays(task) : undefined}
      subtasks={cards.subtaskCounts.get(task.id)}
      canPin={cards.canPin}
      isStuck={stuck}
      draggable={draggable}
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
// once, then more as the column nears the view. Room with the estimated
// height of the cards not drawn stands above and below them, so the whole
// column scrolls at once; a jump far into it draws the cards around where it
// lands, not every card on the way.
const FIRST_CARDS = 25;
const CARDS_STEP = 25;
/** Estimated height of one card with its gap, in px. */
export const CARD_ESTIMATE_PX = 92;
/** The shortest a card is with its gap, in px. */
const SHORTEST_CARD_PX = 64;

/**
 * How many cards a column draws first: enough to fill the view with the
 * shortest cards (cards out of view wait for the frame after), at most
 * FIRST_CARDS. Without a view height, FIRST_CARDS.
 */
export function firstCardsFor(viewHeight: number): number {
  return viewHeight > 0 ? Math.min(FIRST_CARDS, Math.ceil(viewHeight / SHORTEST_CARD_PX) + 1) : FIRST_CARDS;
}
/** How far beyond the view cards are drawn ahead of the scroll, in px. */
const AHEAD_PX = 1200;
/** After a jump, how far beyond the view the first cards drawn reach, in px: the rest ahead follows a frame later. */
const JUMP_AHEAD_PX = 2 * CARD_ESTIMATE_PX;

export interface DrawnRange {
  start: number;
  end: number;
}

/**
 * The cards to draw, given where the list starts and where the room kept for
 * the cards above and below the drawn ones begins and ends (viewport px; null
 * when there is no such room): enough to cover the view and the distance
 * ahead on both sides, grown in whole steps while the view stays near the
 * drawn cards, moved to where the view is after a jump.
 */
export function rangeToDraw(
  range: DrawnRange,
  total: number,
  listTop: number | null,
  roomAboveEnd: number | null,
  roomBelowStart: number | null,
  viewHeight: number,
): DrawnRange {
  if (range.start <= 0 && range.end >= total) return range;
  // Without layout (no positions) everything is drawn.
  if (listTop === null) return { start: 0, end: total };
  const bandTop = -AHEAD_PX;
  const bandBottom = viewHeight + AHEAD_PX;
  const drawnTop = roomAboveEnd ?? listTop;
  const drawnBottom = roomBelowStart ?? Infinity;
  if (drawnBottom < bandTop || drawnTop > bandBottom) {
    // A jump: the cards in view first, few, so they show in the jump's own frame.
    const perBand = Math.ceil((viewHeight + 2 * JUMP_AHEAD_PX) / CARD_ESTIMATE_PX);
    const first = Math.min(total, Math.max(0, Math.floor((-JUMP_AHEAD_PX - listTop) / CARD_ESTIMATE_PX)));
    const end = Math.min(total, first + perBand);
    return { start: Math.max(0, end - perBand), end };
  }
  let { start, end } = range;
  if (roomBelowStart !== null && roomBelowStart < bandBottom) {
    // Grown to whole steps: a first draw short of one is completed to it.
    const steps = Math.ceil((bandBottom - roomBelowStart) / CARD_ESTIMATE_PX / CARDS_STEP);
    end = Math.min(total, (Math.floor(end / CARDS_STEP) + steps) * CARDS_STEP);
  }
  if (roomAboveEnd !== null && roomAboveEnd > bandTop) {
    start = Math.max(0, start - Math.ceil((roomAboveEnd - bandTop) / CARD_ESTIMATE_PX / CARDS_STEP) * CARDS_STEP);
  }
  return start === range.start && end === range.end ? range : { start, end };
}

function scrollParent(el: HTMLElement): HTMLElement | null {
  for (let p = el.parentElement; p; p = p.parentElement) {
    const overflow = getComputedStyle(p).overflowY;
    if (overflow === 'auto' || overflow === 'scroll') return p;
  }
  return null;
}

/** The viewport top of a drawn card, found by its task id. */
function cardTop(list: HTMLElement, id: string): number | null {
  const el = list.querySelector<HTMLElement>(`[data-card-id="${CSS.escape(id)}"]`);
  return el ? el.getBoundingClientRect().top : null;
}

function useDrawnRange(
  tasks: Task[],
  list: RefObject<HTMLDivElement>,
  roomAbove: RefObject<HTMLDivElement>,
  roomBelow: RefObject<HTMLDivElement>,
  firstCards: number,
): DrawnRange {
  const total = tasks.length;
  const [wanted, setRange] = useState<DrawnRange>(() => ({ start: 0, end: firstCards }));
  // A column that shrank below the drawn cards starts again from its top.
  const range = wanted.start < total ? wanted : { start: 0, end: firstCardsFor(window.innerHeight) };
  // The first drawn card and where it was when cards were added above it:
  // the view is kept on it, whatever their real heights.
  const anchor = useRef<{ id: string; top: number } | null>(null);

  useLayoutEffect(() => {
    const kept = anchor.current;
    anchor.current = null;
    const el = list.current;
    if (!kept || !el) return;
    const top = cardTop(el, kept.id);
    const scroller = scrollParent(el);
    if (top !== null && scroller && top !== kept.top) scroller.scrollTop += top - kept.top;
  }, [range.start, list]);

  useEffect(() => {
    if (range.start <= 0 && range.end >= total) return;
    const check = () => {
      const el = list.current;
      if (!el) return;
      const rect = el.getBoundingClientRect();
      const laidOut = rect.height > 0 || rect.top !== 0;
      const above = roomAbove.current?.getBoundingClientRect().bottom ?? null;
      const below = roomBelow.current?.getBoundingClientRect().top ?? null;
      const next = rangeToDraw(range, total, laidOut ? rect.top : null, above, below, window.innerHeight);
      if (next === range) return;
      if (next.start < range.start && next.end > range.start) {
        const top = cardTop(el, tasks[range.start].id);
        if (top !== null) anchor.current = { id: tasks[range.start].id, top };
      }
      setRange(next);
    };
    // A scroll draws its cards before the frame that shows the new position.
    const onScroll = () => flushSync(check);
    // After the first paint, so the first cards show before more are built.
    const frame = requestAnimationFrame(() => check());
    document.addEventListener('scroll', onScroll, { capture: true, passive: true });
    window.addEventListener('resize', check);
    return () => {
      cancelAnimationFrame(frame);
      document.removeEventListener('scroll', onScroll, { capture: true });
      window.removeEventListener('resize', check);
    };
  }, [range, total, tasks, list, roomAbove, roomBelow]);
  return { start: range.start, end: Math.min(range.end, total) };
}

function DropMarker() {
  return <div data-testid="drop-marker" className="h-1 rounded-full bg-primary-500 animate-pulse" />;
}

/** The room of `cards` cards not drawn, at their estimated height. */
const RoomFor = forwardRef<HTMLDivElement, { cards: number; testId: string }>(function RoomFor({ cards, testId }, ref) {
  return <div ref={ref} data-testid={testId} aria-hidden="true" style={{ height: cards * CARD_ESTIMATE_PX - 8 }} />;
});

/** Cards with the drop marker before the drawn card at `markerIndex`, or after the last. */
export function TaskCardList({
  tasks,
  cards,
  markerIndex,
  listRef,
  firstCards = firstCardsFor(window.innerHeight),
}: {
  tasks: Task[];
  cards: CardContext;
  markerIndex: number | null;
  listRef?: RefObject<HTMLDivElement>;
  /** How many cards it draws first (the rest follows the frame after). */
  firstCards?: number;
}) {
  const ownRef = useRef<HTMLDivElement>(null);
  const list = listRef ?? ownRef;
  const roomAbove = useRef<HTMLDivElement>(null);
  const roomBelow = useRef<HTMLDivElement>(null);
  const { start, end } = useDrawnRange(tasks, list, roomAbove, roomBelow, firstCards);
  const shown = start > 0 || end < tasks.length ? tasks.slice(start, end) : tasks;
  const rest = tasks.length - end;
  return (
    <div ref={list} className="flex flex-col gap-2" data-testid="card-list">
      {start > 0 && <RoomFor cards={start} ref={roomAbove} testId="cards-not-drawn-above" />}
      {shown.map((task, i) => (
        <Fragment key={task.id}>
          {markerIndex === i && <DropMarker />}
          <BoardCard task={task} cards={cards} />
        </Fragment>
      ))}
      {markerIndex !== null && markerIndex >= shown.length && <DropMarker />}
      {rest > 0 && <RoomFor cards={rest} ref={roomBelow} testId="cards-not-drawn" />}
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

/** For tests: a page whose board has not drawn its first cards yet. */
export function resetFirstCardsMark(): void {
  firstCardsMarked = false;
}

/**
 * Marks the frame that first shows cards on the board: the benchmarks read
 * it. Asked for as the cards are put in place, so it is that frame's own
 * animation frame, not one after later work.
 */
function useFirstCardsMark(hasCards: boolean): void {
  useLayoutEffect(() => {
    if (!hasCards || firstCardsMarked) return;
    firstCardsMarked = true;
    markVisibleFrame('board:first-cards');
  }, [hasCards]);
}

/**
 * True while the board draws its first frame, for the columns drawn in it;
 * false from the frame after (and for a column drawn later).
 */
function useBoardFirstFrame(): boolean {
  const [first, setFirst] = useState(() => !firstCardsMarked);
  useEffect(() => {
    if (!first) return;
    const frame = requestAnimationFrame(() => setFirst(false));
    return () => cancelAnimationFrame(frame);
  }, [first]);
  return first;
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
  // In the board's first frame, what lies under the cards that fill the view
  // (occurrence groups, done cards, the overdue strip's cards) is out of
  // sight: it is drawn the frame after.
  const viewCards = firstCardsFor(window.innerHeight);
  const firstFrame = useBoardFirstFrame();
  let room = firstFrame ? Math.max(0, viewCards - shownSingles.length) : Infinity;
  const drawnGroups = room < groups.length ? groups.slice(0, room) : groups;
  room -= drawnGroups.length;
  // Read as the done list is first drawn: it grows on its own from there.
  const doneFirst = firstFrame ? room : viewCards;
  if (doneOpen) room -= Math.min(shownDone.length, doneFirst);
  const drawnOverdue = room < overduePreview.length ? overduePreview.slice(0, room) : overduePreview;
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

          {drawnGroups.map((g) => (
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
                  <TaskCardList tasks={shownDone} cards={cards} markerIndex={null} firstCards={doneFirst} />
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
              {drawnOverdue.map((t) => (
                <BoardCard key={t.id} task={t} cards={cards} overdue />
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
