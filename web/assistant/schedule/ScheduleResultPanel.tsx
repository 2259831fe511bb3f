// The daily schedule by energy level, with adopting one item, a selection or all.
import { useState } from 'react';
import { classNames } from '../../foundation/ui/classNames';
import { useTaskStore } from '../../tasks/store/taskStore';
import type { TaskPatch } from '../../tasks/model/types';
import type { ScheduleItem, ScheduleLevel, ScheduleResult } from '../model/types';
import { SCHEDULE_LEVELS } from '../model/types';

export const SCHEDULE_LEVEL_STYLES: Record<ScheduleLevel, { label: string; color: string; range: string }> = {
  L4: { label: '高能时段', color: '#FF4D4F', range: '09:00-11:30' },
  L3: { label: '平稳时段', color: '#1890FF', range: '14:00-17:00' },
  L2: { label: '碎片时间', color: '#52C41A', range: '18:00-23:00' },
};

const pad = (n: number) => String(n).padStart(2, '0');
const clock = (d: Date) => `${pad(d.getHours())}:${pad(d.getMinutes())}`;
const dayStart = (d: Date) => new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();

/** "" today, "明天 " tomorrow, else "3月7日 ": the day of a time that is not today's. */
export function dayPrefix(d: Date, now: Date): string {
  const days = Math.round((dayStart(d) - dayStart(now)) / 86_400_000);
  if (days === 0) return '';
  if (days === 1) return '明天 ';
  return `${d.getMonth() + 1}月${d.getDate()}日 `;
}

const readDate = (iso: string | undefined) => {
  const d = iso ? new Date(iso) : null;
  return d && !Number.isNaN(d.getTime()) ? d : null;
};

/** "评分: 6.0 | 30min → 10:30"; another day's time names its day; a fixed time shows as such. */
export function itemDetail(item: ScheduleItem, now = new Date()): string {
  let text = `评分: ${item.score.toFixed(1)} | ${item.duration !== undefined ? `${item.duration}min` : '未预估'}`;
  const due = readDate(item.suggestedDueDate);
  const start = readDate(item.startDate);
  if (item.fixed && start) text += ` | 固定 ${dayPrefix(start, now)}${clock(start)}${due ? `-${clock(due)}` : ''}`;
  else if (due) text += ` → ${dayPrefix(due, now)}${clock(due)}`;
  return text;
}

/** The heading's time range: the slots the schedule used, else the level's usual range. */
export function levelRange(result: ScheduleResult, level: ScheduleLevel, now = new Date()): string {
  const slots = result.slots?.[level];
  if (!slots || slots.length === 0) return SCHEDULE_LEVEL_STYLES[level].range;
  return slots
    .map((slot) => {
      const start = new Date(slot.start);
      return `${dayPrefix(start, now)}${clock(start)}-${clock(new Date(slot.end))}`;
    })
    .join('、');
}

/** Items of L4, then L3, then L2, in list order. */
export function itemsInLevelOrder(result: ScheduleResult): ScheduleItem[] {
  return SCHEDULE_LEVELS.flatMap((level) => result.mapped[level]);
}

/** The patch that adopts an item at position `order`. */
export function adoptPatch(item: ScheduleItem, order: number): TaskPatch {
  // A task with a fixed time keeps it: only its place in the list changes.
  return item.suggestedDueDate && !item.fixed ? { order, dueDate: item.suggestedDueDate } : { order };
}

const keyOf = (level: ScheduleLevel, index: number) => `${level}:${index}`;

export interface ScheduleResultPanelProps {
  result: ScheduleResult;
  onClose: () => void;
}

export function ScheduleResultPanel({ result, onClose }: ScheduleResultPanelProps) {
  const [selected, setSelected] = useState<Set<string>>(() => new Set());
  const [adopted, setAdopted] = useState<Set<string>>(() => new Set());
  const [busy, setBusy] = useState(false);

  const entries = SCHEDULE_LEVELS.flatMap((level) => result.mapped[level].map((item, i) => ({ level, item, key: keyOf(level, i) })));

  /** Adopts the entries one after another; all or none are marked adopted. */
  const adopt = async (list: typeof entries, single: boolean) => {
    if (busy || list.length === 0) return;
    setBusy(true);
    try {
      const store = useTaskStore.getState();
      for (let i = 0; i < list.length; i++) {
        await store.updateTask(list[i].item.id, adoptPatch(list[i].item, single ? 0 : i));
      }
      setAdopted((prev) => new Set([...prev, ...list.map((e) => e.key)]));
      if (!single) setSelected(new Set());
    } catch (error) {
      // The task store rolls the task back and shows its banner.
      console.error('[ScheduleResultPanel] adopt failed:', error);
    } finally {
      setBusy(false);
    }
  };

  const adoptOne = (entry: (typeof entries)[number]) => {
    if (!useTaskStore.getState().tasks.some((t) => t.id === entry.item.id)) return;
    void adopt([entry], true);
  };

  const toggle = (key: string) =>
    setSelected((prev) => {
      const next = new Set(prev);
      if (next.has(key)) next.delete(key);
      else next.add(key);
      return next;
    });

  const toggleLevel = (level: ScheduleLevel) => {
    const keys = result.mapped[level].map((_, i) => keyOf(level, i));
    setSelected((prev) => {
      const next = new Set(prev);
      const all = keys.every((k) => prev.has(k));
      for (const k of keys) {
        if (all) next.delete(k);
        else next.add(k);
      }
      return next;
    });
  };

  const chosen = entries.filter((e) => selected.has(e.key));

  return (
    <div
      data-testid="schedule-result-panel"
      className="absolute left-0 top-full mt-2 z-50 min-w-[360px] w-[400px] max-w-[90vw] max-h-[70vh] overflow-y-auto rounded-2xl border border-slate-200 dark:border-slate-700 bg-white dark:bg-slate-900 shadow-2xl p-4 text-slate-700 dark:text-slate-200"
    >
      <div className="flex items-center justify-between mb-3">
        <h3 className="font-semibold">
          <span aria-hidden="true">🤖</span> 今日智能排程建议
        </h3>
        <button type="button" aria-label="关闭" onClick={onClose} className="w-7 h-7 rounded-md text-slate-400 hover:bg-slate-100 dark:hover:bg-slate-800">
          ✕
        </button>
      </div>
      {SCHEDULE_LEVELS.map((level) => {
        const items = result.mapped[level];
        if (items.length === 0) return null;
        const style = SCHEDULE_LEVEL_STYLES[level];
        const allSelected = items.every((_, i) => selected.has(keyOf(level, i)));
        return (
          <section key={level} data-testid={`schedule-level-${level}`} className="mb-3">
            <div className="flex items-center gap-2 mb-1.5">
              <span className="w-2.5 h-2.5 rounded-full" style={{ backgroundColor: style.color }} />
              <span className="text-sm font-medium">{`${style.label} (${levelRange(result, level)})`}</span>
              <div className="flex-1" />
              <button type="button" onClick={() => toggleLevel(level)} className="text-xs text-primary-600 hover:underline">
                {allSelected ? '取消全选' : '全选'}
              </button>
            </div>
            <ul className="space-y-1">
              {items.map((item, i) => {
                const key = keyOf(level, i);
                const done = adopted.has(key);
                return (
                  <li key={key} data-testid="schedule-item" data-task-id={item.id} className="flex items-center gap-2 rounded-lg px-2 py-1.5 hover:bg-slate-50 dark:hover:bg-slate-800">
                    <input
                      type="checkbox"
                      aria-label={`选择 ${item.title}`}
                      checked={selected.has(key)}
                      disabled={done}
                      onChange={() => toggle(key)}
                    />
                    <div className="flex-1 min-w-0">
                      <p className={classNames('text-sm truncate whitespace-pre', done && 'line-through opacity-50')}>{item.title}</p>
                      <p className="text-xs text-slate-500">{itemDetail(item)}</p>
                    </div>
                    {done ? (
                      <span className="text-xs text-green-600 shrink-0">✓ 已采纳</span>
                    ) : (
                      <button
                        type="button"
                        disabled={busy}
                        onClick={() => adoptOne({ level, item, key })}
                        className="shrink-0 h-7 px-2.5 rounded-md text-xs bg-primary-50 text-primary-600 hover:bg-primary-100 disabled:opacity-50"
                      >
                        采纳
                      </button>
                    )}
                  </li>
                );
              })}
            </ul>
          </section>
        );
      })}
      {result.suggestions.length > 0 && (
        <div className="mb-3 rounded-xl bg-amber-50 dark:bg-amber-900/20 p-3">
          <p className="text-sm font-medium mb-1">💡 AI 建议</p>
          {result.suggestions.slice(0, 3).map((s, i) => (
            <p key={i} className="text-xs text-slate-600 dark:text-slate-300 whitespace-pre-wrap break-words">
              • {s.suggestion}
            </p>
          ))}
        </div>
      )}
      <div className="flex gap-2">
        <button
          type="button"
          disabled={chosen.length === 0 || busy}
          onClick={() => void adopt(chosen, false)}
          className="flex-1 h-9 rounded-lg border border-primary-500 text-primary-600 text-sm disabled:opacity-50"
        >
          采纳选中 ({chosen.length})
        </button>
        <button
          type="button"
          disabled={busy || entries.length === 0}
          onClick={() => void adopt(entries, false)}
          className="flex-1 h-9 rounded-lg bg-primary-500 hover:bg-primary-600 text-white text-sm disabled:opacity-50"
        >
          ✨ 全部采纳
        </button>
        <button type="button" onClick={onClose} className="h-9 px-3 rounded-lg text-sm text-slate-500 hover:bg-slate-100 dark:hover:bg-slate-800">
          忽略
        </button>
      </div>
    </div>
  );
}
