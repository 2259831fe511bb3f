// The board's schedule button: fetches today's schedule and shows it below.
import { useAuthStore } from '../../foundation/auth/authStore';
import { requestLogin, TOAST_EVENT } from '../../foundation/events';
import { Spinner } from '../../foundation/ui/Button';
import { toast } from '../../foundation/ui/toastStore';
import { SparkleIcon } from '../icons';
import { isGuest } from '../panel/AiSidePanel';
import { SESSION_EXPIRED_MESSAGE } from '../../foundation/api/client';
import { isApiError } from '../../foundation/api/errors';
import { ScheduleRefusedError, SCHEDULE_REFUSED_TEXT, useAiStore } from '../store/aiStore';
import { useOnline } from '../useOnline';
import { ScheduleResultPanel } from './ScheduleResultPanel';

export const OFFLINE_SCHEDULE_TEXT = '离线中，智能排程需联网使用';

/** The toast of a failed fetch: the service's own words, else a plain apology. */
export function scheduleFailureText(error: unknown): string {
  if ((error instanceof ScheduleRefusedError || isApiError(error)) && error.message) return error.message;
  return SCHEDULE_REFUSED_TEXT;
}

// A new schedule opens a fresh panel: no selection or adopted marks carried over.
const keys = new WeakMap<object, number>();
let nextKey = 0;
function keyOf(result: object): number {
  let key = keys.get(result);
  if (key === undefined) keys.set(result, (key = ++nextKey));
  return key;
}

export function SmartScheduleButton() {
  const shown = useAiStore((s) => s.isScheduleShown);
  const online = useOnline();
  const loading = useAiStore((s) => s.isScheduleLoading);
  const result = useAiStore((s) => s.scheduleResult);

  const click = async () => {
    const store = useAiStore.getState();
    if (store.isScheduleLoading) return;
    if (shown) {
      store.hideSchedule();
      return;
    }
    if (isGuest(useAuthStore.getState().user)) {
      requestLogin();
      return;
    }
    if (!online) {
      window.dispatchEvent(new CustomEvent(TOAST_EVENT, { detail: { message: OFFLINE_SCHEDULE_TEXT, type: 'warning' } }));
      return;
    }
    try {
      await store.generateSchedule();
      const fetched = useAiStore.getState().scheduleResult;
      if (fetched) store.showSchedule(fetched);
    } catch (error) {
      const text = scheduleFailureText(error);
      // An ended session has its own toast from the shell.
      if (text !== SESSION_EXPIRED_MESSAGE) toast.error(text);
    }
  };

  return (
    <div className="relative">
      <button
        type="button"
        data-testid="smart-schedule-button"
        disabled={loading}
        onClick={() => void click()}
        className="inline-flex items-center gap-1.5 h-9 px-3 rounded-lg border border-primary-200 dark:border-primary-800 bg-primary-50 dark:bg-primary-900/20 text-primary-600 dark:text-primary-300 text-sm font-medium hover:bg-primary-100 disabled:opacity-60"
      >
        {loading ? <Spinner className="w-4 h-4" /> : <SparkleIcon className="w-4 h-4" />}
        {loading ? '生成中...' : '智能排程'}
      </button>
      {shown && result && <ScheduleResultPanel key={keyOf(result)} result={result} onClose={() => useAiStore.getState().hideSchedule()} />}
    </div>
  );
}
