// The count of changes made without the service that still wait to be sent.
import { useQueueStore } from './queueStore';
import { MAX_RETRIES } from './offlineQueue';

export function pendingCounts(operations: { retryCount: number }[]): { waiting: number; failed: number } {
  let waiting = 0;
  let failed = 0;
  for (const op of operations) {
    if (op.retryCount >= MAX_RETRIES) failed++;
    else waiting++;
  }
  return { waiting, failed };
}

export function PendingChangesBar() {
  const operations = useQueueStore((s) => s.pendingOperations);
  const { waiting, failed } = pendingCounts(operations);
  if (waiting === 0 && failed === 0) return null;
  const parts = [
    waiting > 0 ? `${waiting} 项更改等待同步` : null,
    failed > 0 ? `${failed} 项更改未能同步` : null,
  ].filter(Boolean);
  return (
    <div
      data-testid="pending-changes"
      role="status"
      className="h-7 shrink-0 flex items-center justify-center gap-2 px-4 overflow-hidden whitespace-nowrap bg-amber-50 text-amber-700 dark:bg-amber-900/20 dark:text-amber-200 text-xs"
    >
      <span aria-hidden="true" className={waiting > 0 ? 'w-2 h-2 rounded-full bg-amber-500 animate-pulse' : 'w-2 h-2 rounded-full bg-red-500'} />
      <span>{parts.join(' · ')}</span>
    </div>
  );
}
