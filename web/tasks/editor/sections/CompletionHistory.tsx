// The completed and skipped occurrences of a recurring task, newest first.
import { useEffect, useState } from 'react';
import { taskApi } from '../../api/taskApi';
import { parseDate } from '../../model/time';
import type { InstanceRecord } from '../../model/types';
import { historyCells, isCompletedRecord } from '../form';
import { afterShown } from './afterShown';
import { useCurrent } from './useCurrent';

const isRecord = (r: unknown): r is InstanceRecord =>
  !!r && typeof r === 'object' && typeof (r as InstanceRecord).scheduledDate === 'string';

function cellOf(record: InstanceRecord) {
  const date = parseDate(record.scheduledDate);
  const day = date ? String(date.getDate()) : '?';
  const label = date ? date.toLocaleDateString('zh-CN') : record.scheduledDate;
  if (isCompletedRecord(record)) return { day, mark: '✓', tip: `${label} ✓ 已完成`, cls: 'bg-green-100 text-green-700 dark:bg-green-900/30 dark:text-green-300' };
  if (record.skipped) return { day, mark: '—', tip: `${label} — 已跳过`, cls: 'bg-slate-100 text-slate-500 dark:bg-slate-700 dark:text-slate-300' };
  return { day, mark: '✗', tip: `${label} ✗ 未完成`, cls: 'bg-red-100 text-red-600 dark:bg-red-900/30 dark:text-red-300' };
}

export function CompletionHistory({ taskId }: { taskId: string }) {
  const [records, setRecords] = useState<InstanceRecord[]>([]);
  const [loading, setLoading] = useState(true);
  const current = useCurrent(taskId);

  const [shownFor, setShownFor] = useState(taskId);
  if (shownFor !== taskId) {
    setShownFor(taskId);
    setRecords([]);
    setLoading(true);
  }

  // Asked for once the form is on screen.
  useEffect(
    () =>
      afterShown(() =>
        taskApi
          .getHistory(taskId)
          .then((answer) => {
            if (current.current === taskId) setRecords(Array.isArray(answer) ? answer.filter(isRecord) : []);
          })
          .catch((error: unknown) => {
            console.error('[TaskModal] getHistory failed:', error);
          })
          .finally(() => {
            if (current.current === taskId) setLoading(false);
          }),
      ),
    [taskId, current],
  );

  const completed = records.filter(isCompletedRecord).length;
  const cells = historyCells(records);

  return (
    <section data-testid="completion-history" className="space-y-2">
      <h3 className="text-sm font-medium text-slate-700 dark:text-slate-200">
        完成历史{' '}
        <span className="text-xs font-normal text-slate-500">
          {completed}/{records.length} 完成
        </span>
      </h3>
      {loading && records.length === 0 ? (
        <p className="text-xs text-slate-400">加载中...</p>
      ) : cells.length === 0 ? (
        <p className="text-xs text-slate-400">暂无记录</p>
      ) : (
        <div className="grid grid-cols-7 gap-1">
          {cells.map((record, i) => {
            const cell = cellOf(record);
            return (
              <div
                key={`${record.scheduledDate}-${i}`}
                data-testid="history-cell"
                title={cell.tip}
                className={`h-9 rounded-md flex flex-col items-center justify-center text-[11px] leading-tight ${cell.cls}`}
              >
                <span>{cell.day}</span>
                <span aria-hidden="true">{cell.mark}</span>
              </div>
            );
          })}
        </div>
      )}
    </section>
  );
}
