// The inline form in which a drafted task, or a breakdown's parent, is corrected.
import { useState } from 'react';
import { Checkbox } from '../../foundation/ui/Checkbox';
import { classNames } from '../../foundation/ui/classNames';
import { DateTimePicker } from '../../foundation/ui/DateTimePicker';
import { addMinutes, parseDate, toIsoString, toLocalInputValue } from '../../tasks/model/time';
import type { Importance } from '../../tasks/model/types';
import { MAX_DURATION } from '../model/normalize';
import type { TaskDraft, TaskDraftPatch } from '../model/types';

export const DURATION_OPTIONS: readonly { value: number; label: string }[] = [
  { value: 15, label: '15分' },
  { value: 30, label: '30分' },
  { value: 60, label: '1时' },
  { value: 120, label: '2时' },
  { value: 180, label: '3时' },
];

export const IMPORTANCE_OPTIONS: readonly { value: Importance; label: string; color: string }[] = [
  { value: 'high', label: '高', color: '#EF4444' },
  { value: 'medium', label: '中', color: '#EAB308' },
  { value: 'low', label: '低', color: '#22C55E' },
];

type DurationChoice = number | 'custom' | null;

export function initialDurationChoice(duration: number | undefined): DurationChoice {
  if (duration === undefined || duration === null) return null;
  if (DURATION_OPTIONS.some((o) => o.value === duration)) return duration;
  return duration > 0 ? 'custom' : null;
}

/** Typed custom minutes: empty is no value; otherwise a whole number (not a number counts as 0) within 0..1440. */
export function readCustomMinutes(text: string): number | undefined {
  if (text.trim() === '') return undefined;
  const n = Number.parseInt(text, 10);
  if (!Number.isFinite(n)) return 0;
  return Math.min(MAX_DURATION, Math.max(0, n));
}

export interface TaskDraftEditorProps {
  draft: TaskDraft;
  onUpdate: (patch: TaskDraftPatch) => void;
  /** An older draft: shown, not edited. */
  readOnly?: boolean;
}

const fieldClass =
  'w-full h-9 px-3 rounded-lg border border-slate-200 dark:border-slate-600 bg-white dark:bg-slate-800 text-sm outline-none focus:ring-2 focus:ring-primary-500/20 disabled:opacity-60';

export function TaskDraftEditor({ draft, onUpdate, readOnly = false }: TaskDraftEditorProps) {
  const [choice, setChoice] = useState<DurationChoice>(() => initialDurationChoice(draft.duration));
  const start = parseDate(draft.startDate ?? null);
  const timed = !!start && !draft.allDay;
  const update = (patch: TaskDraftPatch) => {
    if (!readOnly) onUpdate(patch);
  };

  const choosePreset = (minutes: number) => {
    if (readOnly) return;
    setChoice(minutes);
    if (timed) update({ duration: minutes, dueDate: addMinutes(start!, minutes).toISOString() });
  };

  const chooseCustom = () => {
    if (readOnly) return;
    setChoice('custom');
    update({ duration: undefined, dueDate: undefined });
  };

  const typeMinutes = (text: string) => {
    const value = readCustomMinutes(text);
    if (value !== undefined && value > 0 && timed) update({ duration: value, dueDate: addMinutes(start!, value).toISOString() });
    else update({ duration: value, dueDate: undefined });
  };

  return (
    <div data-testid="task-draft-editor" className="mt-2 space-y-2 rounded-xl border border-slate-200 dark:border-slate-700 bg-white/80 dark:bg-slate-900/60 p-3 text-slate-700 dark:text-slate-200">
      <label className="block">
        <span className="block text-xs text-slate-500 mb-1">任务标题</span>
        <input
          type="text"
          data-testid="draft-title"
          value={draft.title}
          disabled={readOnly}
          maxLength={200}
          onChange={(e) => update({ title: e.target.value })}
          className={fieldClass}
        />
      </label>
      <div className="flex items-end gap-3">
        <div className="flex-1 min-w-0">
          <DateTimePicker
            label={<span className="text-xs text-slate-500 font-normal">开始时间</span>}
            value={toLocalInputValue(draft.startDate)}
            disabled={readOnly}
            data-testid="draft-start"
            onChange={(v) => update({ startDate: toIsoString(v) })}
          />
        </div>
        <Checkbox
          label="全天"
          checked={!!draft.allDay}
          disabled={readOnly}
          data-testid="draft-all-day"
          onChange={(e) => update({ allDay: e.target.checked })}
          className="h-10"
        />
      </div>
      {!draft.allDay && (
        <div>
          <span className="block text-xs text-slate-500 mb-1">时长</span>
          <div className="flex flex-wrap gap-1.5">
            {DURATION_OPTIONS.map((o) => (
              <button
                key={o.value}
                type="button"
                disabled={readOnly}
                aria-pressed={choice === o.value}
                onClick={() => choosePreset(o.value)}
                className={classNames(
                  'h-7 px-2.5 rounded-md text-xs border transition-colors disabled:opacity-60',
                  choice === o.value
                    ? 'bg-primary-500 border-primary-500 text-white'
                    : 'border-slate-200 dark:border-slate-600 hover:border-primary-400',
                )}
              >
                {o.label}
              </button>
            ))}
            <button
              type="button"
              disabled={readOnly}
              aria-pressed={choice === 'custom'}
              onClick={chooseCustom}
              className={classNames(
                'h-7 px-2.5 rounded-md text-xs border transition-colors disabled:opacity-60',
                choice === 'custom'
                  ? 'bg-primary-500 border-primary-500 text-white'
                  : 'border-slate-200 dark:border-slate-600 hover:border-primary-400',
              )}
            >
              自定义截止
            </button>
          </div>
          {choice === 'custom' && (
            <div className="relative mt-2">
              <input
                type="number"
                min={0}
                max={MAX_DURATION}
                data-testid="draft-custom-minutes"
                placeholder="分钟数"
                disabled={readOnly}
                value={draft.duration ?? ''}
                onChange={(e) => typeMinutes(e.target.value)}
                className={classNames(fieldClass, 'pr-12')}
              />
              <span className="absolute right-3 top-1/2 -translate-y-1/2 text-xs text-slate-400">分钟</span>
            </div>
          )}
        </div>
      )}
      {!draft.allDay && (
        <DateTimePicker
          label={<span className="text-xs text-slate-500 font-normal">截止时间</span>}
          value={toLocalInputValue(draft.dueDate)}
          disabled={readOnly}
          data-testid="draft-due"
          onChange={(v) => update({ dueDate: toIsoString(v) })}
        />
      )}
      <div>
        <span className="block text-xs text-slate-500 mb-1">重要度</span>
        <div className="flex gap-1.5">
          {IMPORTANCE_OPTIONS.map((o) => {
            const selected = draft.importance === o.value;
            return (
              <button
                key={o.value}
                type="button"
                disabled={readOnly}
                aria-pressed={selected}
                onClick={() => update({ importance: o.value })}
                style={selected ? { backgroundColor: o.color, borderColor: o.color } : { color: o.color, borderColor: `${o.color}66` }}
                className={classNames('h-7 px-3 rounded-md text-xs border font-medium disabled:opacity-60', selected && 'text-white')}
              >
                {o.label}
              </button>
            );
          })}
        </div>
      </div>
      {draft.tags && draft.tags.length > 0 && (
        <div className="flex flex-wrap gap-1">
          {draft.tags.map((tag) => (
            <span key={tag} className="px-2 py-0.5 rounded-full bg-slate-100 dark:bg-slate-800 text-xs text-slate-600 dark:text-slate-300 whitespace-pre-wrap">
              {tag}
            </span>
          ))}
        </div>
      )}
      {draft.followUpQuestion && (
        <p className="text-xs italic text-slate-500 whitespace-pre-wrap break-words">💬 {draft.followUpQuestion}</p>
      )}
    </div>
  );
}
