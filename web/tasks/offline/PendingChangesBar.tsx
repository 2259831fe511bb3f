// The changes made without the service that still wait to be sent, and
// those the queue gave up on (with the refusal), to retry or drop.
import { useState } from 'react';
import { ConfirmDialog } from '../../foundation/ui/ConfirmDialog';
import { useTaskStore } from '../store/taskStore';
import { changeLabel, type KnownNames } from './changeLabel';
import { isGivenUp, useQueueStore, type PendingOperation } from './queueStore';
import { discardGivenUp, retryGivenUp } from './offlineQueue';

/** Failed changes listed by name; the rest are counted. */
const LISTED_FAILURES = 3;

export function pendingCounts(operations: { retryCount: number }[]): { waiting: number; failed: number } {
  let waiting = 0;
  let failed = 0;
  for (const op of operations) {
    if (isGivenUp(op)) failed++;
    else waiting++;
  }
  return { waiting, failed };
}

/** The failed changes as the bar lists them: "what: why", newest last. */
export function failureLines(operations: PendingOperation[], names: KnownNames): string[] {
  const failed = operations.filter(isGivenUp);
  const lines = failed.slice(-LISTED_FAILURES).map((op) => `${changeLabel(op, names)}：${op.failure ?? '服务拒绝了请求'}`);
  if (failed.length > LISTED_FAILURES) lines.unshift(`另有 ${failed.length - LISTED_FAILURES} 项……`);
  return lines;
}

export function PendingChangesBar() {
  const operations = useQueueStore((s) => s.pendingOperations);
  const tasks = useTaskStore((s) => s.tasks);
  const trashedTasks = useTaskStore((s) => s.trashedTasks);
  const lists = useTaskStore((s) => s.lists);
  const [confirming, setConfirming] = useState(false);
  const { waiting, failed } = pendingCounts(operations);
  if (waiting === 0 && failed === 0) return null;
  const parts = [
    waiting > 0 ? `${waiting} 项更改等待同步` : null,
    failed > 0 ? `${failed} 项更改未能同步` : null,
  ].filter(Boolean);
  const names: KnownNames = {
    taskTitle: (id) => (tasks.find((t) => t.id === id) ?? trashedTasks.find((t) => t.id === id))?.title,
    listName: (id) => lists.find((l) => l.id === id)?.name,
  };
  return (
    <>
      <div
        data-testid="pending-changes"
        role="status"
        className="shrink-0 flex flex-col items-center px-4 overflow-hidden bg-amber-50 text-amber-700 dark:bg-amber-900/20 dark:text-amber-200 text-xs"
      >
        <div className="h-7 flex items-center justify-center gap-2 whitespace-nowrap">
          <span aria-hidden="true" className={waiting > 0 ? 'w-2 h-2 rounded-full bg-amber-500 animate-pulse' : 'w-2 h-2 rounded-full bg-red-500'} />
          <span>{parts.join(' · ')}</span>
          {failed > 0 && (
            <>
              <button type="button" onClick={retryGivenUp} className="font-semibold hover:underline">
                重试
              </button>
              <button type="button" onClick={() => setConfirming(true)} className="font-semibold hover:underline">
                放弃
              </button>
            </>
          )}
        </div>
        {failed > 0 && (
          <ul data-testid="failed-changes" className="pb-1.5 max-w-full text-red-700 dark:text-red-300">
            {failureLines(operations, names).map((line, i) => (
              <li key={i} className="truncate" title={line}>
                {line}
              </li>
            ))}
          </ul>
        )}
      </div>
      <ConfirmDialog
        isOpen={confirming}
        title="放弃未能同步的更改？"
        message={`这 ${failed} 项更改不会再发送，看板将显示服务器上保存的内容。`}
        confirmText="放弃更改"
        onConfirm={() => {
          setConfirming(false);
          void discardGivenUp();
        }}
        onCancel={() => setConfirming(false)}
      />
    </>
  );
}
